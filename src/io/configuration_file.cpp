/*
 * Builds one reader over a file or a text in memory, judges the format from its first bytes, and
 * passes the same reader to the free-format or XYZ parser. The public entry points differ in the
 * callback that makes the reader; the shared function calls it once, before the format check.
 */
#include "configuration_file.hpp"

#include <memory>
#include <string>

#include "configuration.hpp"
#include "error.hpp"
#include "free_format.hpp"

namespace so2w {

namespace {

ConfigurationFile read_free_format(FreeFormatReader& reader, unsigned threads)
{
    ConfigurationFile file{read_configurations(reader, threads), {}};
    // Sized from the finished store, so each configuration has one entry and empty input gives
    // none.
    file.orders.assign(file.store.size(), AtomOrder::cluster);
    return file;
}

ConfigurationFile read_configuration_file(const std::function<std::unique_ptr<FreeFormatReader>()>& open,
                                          InputFormat format, unsigned threads)
{
    const std::unique_ptr<FreeFormatReader> reader = open();
    const bool free = free_format_at_start(*reader, format);
    // With an explicit format, errors reach the caller unchanged, without a hint.
    if (format != InputFormat::automatic)
        return free ? read_free_format(*reader, threads) : read_xyz_file(*reader, format);
    // Told from the first frame alone; a message then names the other way.
    try {
        return free ? read_free_format(*reader, threads) : read_xyz_file(*reader, format);
    } catch (const InputOutputError& error) {
        // When free was detected, "bad value" becomes "bad value; --format xyz reads it as XYZ".
        throw InputOutputError(std::string(error.what()) +
                               (free ? "; --format xyz reads it as XYZ" : "; --format free reads it as the free format"));
    }
}

}  // namespace

bool free_format_at_start(FreeFormatReader& reader, InputFormat format)
{
    if (format != InputFormat::automatic) return format == InputFormat::free;
    // A statement of its own, because function arguments have no fixed evaluation order and the
    // completeness asked for next must describe this text.
    const std::string_view start = reader.pending_text(xyz_detection_bytes);
    return looks_like_free_format(start, reader.pending_text_is_complete());
}

ConfigurationFile read_configuration_file(const std::string& path, InputFormat format, unsigned threads,
                                          const std::function<void(std::size_t bytes_read)>& progress)
{
    return read_configuration_file(
        [&] {
            auto reader = std::make_unique<FreeFormatReader>(path, configuration_unit);
            // Set before the format check first asks for text.
            reader->report_progress(progress);
            return reader;
        },
        format, threads);
}

ConfigurationFile parse_configuration_file(std::string_view text, const std::string& file_name, InputFormat format)
{
    return read_configuration_file(
        [&] { return std::make_unique<FreeFormatReader>(text, file_name, configuration_unit); }, format, 1);
}

}  // namespace so2w
