// The programs' standard streams: opened where they are closed, and
// standard output checked when text is written to it.
#pragma once

#include <string_view>

namespace so2w {

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null, so that
// no file the program opens later takes its number (progress text would
// otherwise land in a results file opened as descriptor 2). Called first in
// main, before any other file is opened. Returns false when /dev/null cannot
// be opened.
bool open_closed_standard_streams() noexcept;

// Writes text to standard output and closes it, so that a write error (a
// full disk, a closed pipe) is seen. Returns false, with the cause in errno,
// on a write error.
bool write_standard_output(std::string_view text) noexcept;

}  // namespace so2w
