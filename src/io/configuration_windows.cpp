// The parallel reader of the configuration file: windows of the file cut into
// slices of whole lines, summarised on several threads, and the blocks they
// hold stored in file order, as the record-by-record reader would store them.
#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "configuration.hpp"
#include "configuration_records.hpp"
#include "free_format.hpp"
#include "threads.hpp"

namespace so2w {

namespace {

// The parallel reader works on summaries of lines. A summary holds what the
// record-by-record reader would take from the line as a count record (its
// first value as an integer) and as an atom record (values 2 to 4 as
// coordinates), and whether the line is laid out simply enough for that to
// be all: no comma, no character of unsupported syntax and no value longer
// than max_value_length before the end of its fourth value, and no carriage
// return but one just before its line feed, so that each read takes its
// values from this line alone and ends with it.
struct LineSummary {
    std::size_t end = 0;  // offset just past the line in the window
    int values = 0;       // values on the line, counted up to four
    bool simple = true;
    std::optional<int> count;
    bool has_coordinates = false;
    std::array<double, 3> coordinates{};
};

// The line of text starting at `start` (ending at its line feed or at the end
// of the text).
LineSummary summarise_line(std::string_view text, std::size_t start)
{
    LineSummary line;
    std::string_view first_value;
    std::array<std::optional<double>, 3> coordinates;
    std::size_t i = start;
    const std::size_t size = text.size();
    while (line.values < 4) {
        while (i < size && byte_kind(text[i]) == ByteKind::blank) ++i;
        if (i == size || text[i] == '\n' || text[i] == '\r') break;
        const std::size_t first = i;
        if (line.values > 0) {
            if (const auto plain = plain_real_at(text.substr(first))) {
                coordinates[static_cast<std::size_t>(line.values++ - 1)] = plain->value;
                i += plain->length;
                continue;
            }
        }
        ByteKind kind = ByteKind::value;
        while (i < size && (kind = byte_kind(text[i])) == ByteKind::value) ++i;
        // A comma, unsupported syntax or an over-long value is left to the
        // record-by-record reader.
        if (kind == ByteKind::comma || kind == ByteKind::unsupported || i - first > max_value_length) {
            line.simple = false;
            break;
        }
        const std::string_view value = text.substr(first, i - first);
        if (line.values == 0)
            first_value = value;
        else
            coordinates[static_cast<std::size_t>(line.values - 1)] = parse_real(value, NonFinite::accepted);
        ++line.values;
    }
    // The rest of the line is skipped, as the reads skip it; a carriage
    // return there that ends a record of its own is left to the
    // record-by-record reader.
    for (; i < size && text[i] != '\n'; ++i)
        if (text[i] == '\r' && (i + 1 == size || text[i + 1] != '\n')) line.simple = false;
    line.end = i < size ? i + 1 : i;
    if (!line.simple || line.values == 0) return line;
    line.count = parse_integer(first_value);
    line.has_coordinates = line.values == 4 && coordinates[0] && coordinates[1] && coordinates[2];
    if (line.has_coordinates)
        for (std::size_t axis = 0; axis < 3; ++axis) line.coordinates[axis] = *coordinates[axis];
    return line;
}

// Summaries of the lines of text[first, last), where first is the start of a
// line and last the end of one.
void summarise_lines(std::string_view text, std::size_t first, std::size_t last, std::vector<LineSummary>& lines)
{
    lines.clear();
    const std::string_view part = text.substr(0, last);
    for (std::size_t start = first; start < last;) {
        lines.push_back(summarise_line(part, start));
        start = lines.back().end;
    }
}

// Finds the blocks that line summaries hold, in file order, as the
// record-by-record reader would read them, as long as it is sure to read them
// so: a blank line is skipped, a count record must hold 9 and an atom record
// three coordinates after its symbol.
class BlockFinder {
public:
    // Takes the next line; false when it cannot be taken.
    bool take(const LineSummary& line)
    {
        if (line.simple && line.values == 0) return true;
        if (atom_ < 0) {
            if (!line.simple || line.count != atoms_per_configuration) return false;
            atom_ = 0;
            return true;
        }
        if (!line.has_coordinates) return false;
        atoms_.push_back(&line);
        if (++atom_ == atoms_per_configuration) {
            atom_ = -1;
            complete_atoms_ = atoms_.size();
        }
        return true;
    }

    bool between_blocks() const { return atom_ < 0; }
    std::size_t complete_blocks() const { return complete_atoms_ / atoms_per_configuration; }
    // The atom record of atom a (0-based) of complete block b.
    const LineSummary& atom(std::size_t b, std::size_t a) const { return *atoms_[b * atoms_per_configuration + a]; }

    void clear()
    {
        atoms_.clear();
        complete_atoms_ = 0;
        atom_ = -1;
    }

private:
    std::vector<const LineSummary*> atoms_;
    std::size_t complete_atoms_ = 0;
    int atom_ = -1;  // the next atom record of the block, -1 before its count
};

// Reads the blocks of the usual layout on `threads` threads, window_bytes of
// the file at a time, into the store, up to the first line that the
// record-by-record reader might read otherwise, the end of the file, or a
// window that holds no whole block. Memory that runs short throws
// std::bad_alloc with the store holding the blocks whose records the
// reader has consumed.
void read_usual_blocks(FreeFormatReader& reader, ConfigurationStore& store, unsigned threads, std::size_t window_bytes)
{
    std::size_t slices = 0;
    std::vector<std::vector<LineSummary>> summaries;
    BlockFinder finder;
    std::optional<TaskPool> pool;
    for (;;) {
        std::string_view window = reader.pending_text(window_bytes);
        const bool whole_rest = reader.pending_text_is_complete() && window.size() <= window_bytes;
        if (!whole_rest) {
            // Whole lines only; a line longer than the window is left to the
            // record-by-record reader.
            window = window.substr(0, std::min(window.size(), window_bytes));
            const std::size_t last_line_feed = window.rfind('\n');
            if (last_line_feed == std::string_view::npos) break;
            window = window.substr(0, last_line_feed + 1);
        }
        if (window.empty()) break;
        if (!pool) {
            // A file much smaller than the window is not worth every thread:
            // a slice gets at least an eighth of a thread's share of it.
            const std::size_t bytes_per_slice = std::max<std::size_t>(1, window_bytes / threads / 8);
            slices = std::min<std::size_t>(threads, 1 + window.size() / bytes_per_slice);
            summaries.resize(slices);
            pool.emplace(static_cast<unsigned>(slices));
        }

        // Slice s starts at the first line that starts at or after s / slices
        // of the window.
        std::vector<std::size_t> starts(slices + 1, window.size());
        starts[0] = 0;
        for (std::size_t s = 1; s < slices; ++s) {
            const std::size_t line_feed = window.find('\n', std::max(starts[s - 1], s * window.size() / slices));
            starts[s] = line_feed == std::string_view::npos ? window.size() : line_feed + 1;
        }
        pool->run(slices, [&](std::size_t s) { summarise_lines(window, starts[s], starts[s + 1], summaries[s]); });

        finder.clear();
        std::size_t consumed = 0;
        std::size_t consumed_line_feeds = 0;
        std::size_t line_feeds = 0;
        bool stopped = false;
        for (const std::vector<LineSummary>& lines : summaries) {
            for (const LineSummary& line : lines) {
                if (!finder.take(line)) {
                    stopped = true;
                    break;
                }
                if (line.end > 0 && window[line.end - 1] == '\n') ++line_feeds;
                if (finder.between_blocks()) {
                    consumed = line.end;
                    consumed_line_feeds = line_feeds;
                }
            }
            if (stopped) break;
        }

        // The blocks found go to the store in parallel, in parts of equal size.
        // The store grows with the blocks found, never ahead of them.
        // Nothing that can fail comes between extending the store and
        // consuming the blocks' records.
        const std::size_t first = store.size();
        const std::size_t blocks = finder.complete_blocks();
        const std::size_t parts = std::min<std::size_t>(slices, blocks);
        const std::function<void(std::size_t)> copy_part = [&](std::size_t part) {
            std::array<double, 27> cluster{};
            for (std::size_t b = part * blocks / parts; b < (part + 1) * blocks / parts; ++b) {
                for (std::size_t a = 0; a < atoms_per_configuration; ++a) {
                    const std::array<double, 3>& position = finder.atom(b, a).coordinates;
                    std::copy(position.begin(), position.end(), &cluster[3 * a]);
                }
                store.set(first + b, cluster);
            }
        };
        make_room(store, blocks, reader);
        store.extend(blocks);
        pool->run(parts, copy_part);
        reader.consume_records(consumed, consumed_line_feeds);
        // The rest of the file is left to the record-by-record reader when a
        // line might read differently, when the file ends inside a block, and
        // when a window held no whole block.
        if (stopped || whole_rest || consumed == 0) break;
    }
}

}  // namespace

ConfigurationStore read_configurations(FreeFormatReader& reader, unsigned threads, std::size_t window_bytes)
{
    // On one thread, reading record by record is the faster way.
    if (threads <= 1) return read_configurations(reader);
    ConfigurationStore store;
    try {
        read_usual_blocks(reader, store, threads, window_bytes);
    } catch (const std::bad_alloc&) {
        // Too little memory for the windows and their summaries: the blocks
        // stored so far stay, and reading goes on record by record from the
        // next, which needs a block of the file at a time.
    }
    read_blocks(reader, store);
    return store;
}

ConfigurationStore read_configurations(FreeFormatReader& reader, unsigned threads)
{
    constexpr std::size_t window_bytes_per_thread = std::size_t{2} << 20;
    return read_configurations(reader, threads, std::max(threads, 1u) * window_bytes_per_thread);
}

}  // namespace so2w
