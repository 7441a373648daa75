// The configuration file in any of its formats: which one a file is in, and
// reading it in that format (the free format, configuration.hpp; XYZ and
// extended XYZ, xyz_file.hpp).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "xyz_file.hpp"

namespace so2w {

class FreeFormatReader;

// Reads the file at path in the given format, the free format on up to
// `threads` threads. Throws InputOutputError naming the file, the line,
// unit 1 and the cause, with " while reading ..." naming the part of the
// frame, as the free-format reader does. `progress`, when given, is told the
// bytes read as reading goes on (ReadingProgress, free_format.hpp).
ConfigurationFile read_configuration_file(const std::string& path, InputFormat format, unsigned threads,
                                          const std::function<void(std::size_t bytes_read)>& progress = {});

// Whether read_configuration_file reads the file of a reader positioned at
// its start in the free format whatever follows its first records: the
// format asked for is free, or automatic with first records laid out so.
bool free_format_at_start(FreeFormatReader& reader, InputFormat format);

// The same from text held in memory, on one thread; file_name is used in
// messages.
ConfigurationFile parse_configuration_file(std::string_view text, const std::string& file_name, InputFormat format);

}  // namespace so2w
