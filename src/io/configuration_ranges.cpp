// The configuration file read in byte ranges on several threads (see
// configuration_ranges.hpp), and the reader of the whole file built on them.
#include "configuration_ranges.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "configuration_records.hpp"
#include "threads.hpp"

namespace so2w {

namespace {

// A line longer than this is left to the record-by-record reader, so that a
// range holds little more than its own bytes whatever the input.
constexpr std::size_t max_line_bytes = 2 * max_value_length;

// The largest part read_configurations makes.
constexpr std::size_t max_part_bytes = std::size_t{2} << 20;

// What the record-by-record reader would take from a line as a count record
// (its first value as an integer) and as an atom record (values 2 to 4 as
// coordinates), and whether the line is laid out simply enough for that to
// be all: no comma, no character of unsupported syntax and no value longer
// than max_value_length before the end of its fourth value, and no carriage
// return but one just before its line feed, so that each read takes its
// values from this line alone and ends with it. A line longer than
// max_line_bytes is left to the record-by-record reader.
struct LineSummary {
    std::size_t end = 0;  // offset just past the line
    int values = 0;       // values on the line, counted up to four
    bool ends_with_line_feed = false;
    bool simple = true;
    bool too_long = false;
    std::string_view first_value;
    int coordinates_read = 0;  // values 2 to 4 that convert, while all do
    std::array<double, 3> coordinates{};

    bool has_coordinates() const { return values == 4 && coordinates_read == 3; }
    bool holds_count(int count) const { return parse_integer(first_value) == count; }
};

// The first line of text (ending at its line feed or at the end of the
// text), a view of the input of max_line_bytes + 1 bytes unless the input
// ends first.
LineSummary summarise_line(std::string_view text)
{
    LineSummary line;
    std::size_t i = 0;
    const std::size_t size = text.size();
    while (line.values < 4) {
        while (i < size && byte_kind(text[i]) == ByteKind::blank) ++i;
        if (i == size || text[i] == '\n' || text[i] == '\r') break;
        const std::size_t first = i;
        if (line.values > 0) {
            if (const auto plain = plain_real_at(text.substr(first))) {
                if (line.coordinates_read == line.values - 1)
                    line.coordinates[static_cast<std::size_t>(line.coordinates_read++)] = plain->value;
                ++line.values;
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
        if (line.values == 0) {
            line.first_value = value;
        } else if (line.coordinates_read == line.values - 1) {
            if (const auto coordinate = parse_real(value, NonFinite::accepted))
                line.coordinates[static_cast<std::size_t>(line.coordinates_read++)] = *coordinate;
        }
        ++line.values;
    }
    // The rest of the line is skipped, as the reads skip it; a carriage
    // return there that ends a record of its own is left to the
    // record-by-record reader.
    // The line end is usually a few bytes ahead: a plain scan beats memchr.
    for (; i < size && text[i] != '\n'; ++i)
        if (text[i] == '\r' && (i + 1 == size || text[i + 1] != '\n')) line.simple = false;
    line.ends_with_line_feed = i < size;
    line.end = line.ends_with_line_feed ? i + 1 : i;
    line.too_long = i > max_line_bytes;
    return line;
}

// The only line that can start a range: a count record laid out as usual,
// one value alone.
bool starts_a_range(const LineSummary& line) { return line.simple && line.values == 1; }

// The input from an offset on, read as a range moves forward through it:
// the input's own text when it is in memory, otherwise bytes read with
// pread into a buffer of the range's.
class InputWindow {
public:
    // The first read from the file takes at least first_read bytes, so that
    // it usually brings a whole part.
    InputWindow(const FreeFormatReader& reader, std::size_t size, std::size_t first_read, std::vector<char>& buffer)
        : reader_(reader), memory_(reader.text_in_memory()), size_(size), read_ahead_(first_read), buffer_(buffer)
    {
    }

    // The input from `offset` on, `wanted` bytes of it or fewer at its end;
    // nothing on a read error. Offsets never go back.
    std::optional<std::string_view> from(std::size_t offset, std::size_t wanted)
    {
        if (offset >= size_) return std::string_view();
        if (memory_) return memory_->substr(offset, wanted);
        const std::size_t end = std::min(size_, offset + wanted);
        if (offset < buffer_offset_ || end > buffer_offset_ + buffered_) {
            // Keeps what the buffer holds from `offset` on and reads after it.
            const std::size_t buffered_end = buffer_offset_ + buffered_;
            const std::size_t kept = offset >= buffer_offset_ && offset < buffered_end ? buffered_end - offset : 0;
            if (kept > 0) std::memmove(buffer_.data(), buffer_.data() + (offset - buffer_offset_), kept);
            const std::size_t target = std::min(size_, offset + std::max(wanted, read_ahead_)) - offset;
            if (buffer_.size() < target) buffer_.resize(target);
            const auto count = reader_.read_at(offset + kept, std::span<char>(buffer_.data() + kept, target - kept));
            if (!count) return std::nullopt;
            buffer_offset_ = offset;
            buffered_ = kept + *count;
            // Later reads bring the end of the part's last block.
            read_ahead_ = later_reads;
            // A file that has shrunk ends where its bytes end.
            if (buffered_ < target) size_ = offset + buffered_;
        }
        return std::string_view(buffer_.data() + (offset - buffer_offset_),
                                std::min(wanted, buffer_offset_ + buffered_ - offset));
    }

    std::size_t size() const { return size_; }

private:
    const FreeFormatReader& reader_;
    const std::optional<std::string_view> memory_;
    std::size_t size_;
    static constexpr std::size_t later_reads = std::size_t{64} << 10;
    std::size_t read_ahead_;
    std::vector<char>& buffer_;
    std::size_t buffer_offset_ = 0;
    std::size_t buffered_ = 0;
};

// The line at `position`, unless the input cannot be read there. Most lines
// are short: a short view of the input is tried first.
std::optional<LineSummary> line_at(InputWindow& input, std::size_t position)
{
    constexpr std::size_t short_view = 4096;
    for (const std::size_t wanted : {short_view, max_line_bytes + 1}) {
        const auto text = input.from(position, wanted);
        if (!text) return std::nullopt;
        const LineSummary line = summarise_line(*text);
        if (line.ends_with_line_feed || position + text->size() >= input.size() ||
            text->size() > max_line_bytes)
            return line;
    }
    return std::nullopt;  // not reached: the second view decides
}

// The start of the first line that starts in [begin, next_begin) and can
// start a range (starts_a_range), no_start when there is none or a line
// before it is too long or cannot be read.
std::size_t first_block_start(InputWindow& input, std::size_t begin, std::size_t next_begin)
{
    if (begin == 0) return 0;  // the input starts between blocks
    // The line that starts at begin, or the one after the line that begin
    // falls in: a line starts in the part only after a line feed in
    // [begin - 1, next_begin - 1).
    const auto text = input.from(begin - 1, next_begin - begin);
    if (!text) return no_start;
    const std::size_t line_feed = text->find('\n');
    if (line_feed == std::string_view::npos) return no_start;  // no line starts in the part
    std::size_t position = begin + line_feed;
    while (position < next_begin && position < input.size()) {
        const auto line = line_at(input, position);
        if (!line || line->end == 0 || line->too_long) return no_start;
        if (starts_a_range(*line)) return position;
        position += line->end;
    }
    return no_start;
}

// One range of the input, read on one thread: its summary, and its blocks
// appended to `clusters`, 27 values each.
RangeSummary read_part(InputWindow& input, std::size_t begin, std::size_t next_begin, std::vector<double>& clusters)
{
    RangeSummary part;
    part.start = first_block_start(input, begin, next_begin);
    if (part.start == no_start) return part;
    std::array<double, 27> cluster{};
    int atom = -1;  // the next atom record of the block, -1 before its count
    std::size_t position = part.start;
    std::size_t line_feeds = 0;
    // The last point between blocks, where the record-by-record reader would
    // take over.
    part.end = position;
    const auto stop = [&part] {
        part.stopped = true;
        return part;
    };
    while (position < input.size()) {
        const auto found = line_at(input, position);
        if (!found || found->too_long) return stop();
        const LineSummary& line = *found;
        if (line.end == 0) break;  // a file that has shrunk
        // The next range starts here.
        if (position >= next_begin && atom < 0 && starts_a_range(line)) return part;
        if (!line.simple) return stop();
        if (line.values > 0) {
            if (atom < 0) {
                if (!line.holds_count(atoms_per_configuration)) return stop();
                atom = 0;
            } else {
                if (!line.has_coordinates()) return stop();
                std::copy(line.coordinates.begin(), line.coordinates.end(), &cluster[3 * static_cast<std::size_t>(atom)]);
                if (++atom == atoms_per_configuration) {
                    clusters.insert(clusters.end(), cluster.begin(), cluster.end());
                    ++part.blocks;
                    atom = -1;
                }
            }
        }
        position += line.end;
        if (line.ends_with_line_feed) ++line_feeds;
        if (atom < 0) {
            part.end = position;
            part.line_feeds = line_feeds;
        }
    }
    // The input ends inside a block: the record-by-record reader reports it.
    if (atom >= 0) return stop();
    return part;
}

}  // namespace

std::size_t part_bytes_for(std::size_t bytes, unsigned threads)
{
    constexpr std::size_t min_part_bytes = std::size_t{64} << 10;
    const std::size_t per_round = std::size_t{std::max(threads, 1u)} * max_part_bytes;
    const std::size_t parts = std::size_t{std::max(threads, 1u)} * ((bytes + per_round - 1) / per_round);
    return std::max(min_part_bytes, parts == 0 ? bytes : (bytes + parts - 1) / parts);
}

JoinedRanges join_ranges(std::span<const RangeSummary> ranges, JoinedRanges joined)
{
    if (joined.stopped) return joined;
    for (const RangeSummary& range : ranges) {
        if (range.start == no_start) {
            ++joined.ranges;
            continue;
        }
        if (joined.end != no_start && range.start != joined.end) {
            joined.stopped = true;
            return joined;
        }
        ++joined.ranges;
        if (joined.start == no_start) joined.start = range.start;
        joined.end = range.end;
        joined.line_feeds += range.line_feeds;
        joined.blocks += range.blocks;
        if (range.stopped) {
            joined.stopped = true;
            return joined;
        }
    }
    return joined;
}

RangeRead read_range(const FreeFormatReader& reader, std::size_t begin, std::size_t next_begin, unsigned threads,
                     std::size_t part_bytes)
{
    RangeRead range;
    const std::size_t size = reader.input_size().value_or(0);
    next_begin = std::min(next_begin, size);
    part_bytes = std::max<std::size_t>(part_bytes, 1);
    std::size_t parts = begin < next_begin ? (next_begin - begin + part_bytes - 1) / part_bytes : 0;
    // The range at the start of the input has a part even when it is empty:
    // the input starts between blocks.
    if (begin == 0) parts = std::max<std::size_t>(parts, 1);
    // No more threads than parts.
    const std::size_t slots = std::min<std::size_t>(std::max(threads, 1u), std::max<std::size_t>(parts, 1));
    // Rounds of parts, each read into storage of its own, then joined in
    // order and their blocks stored: one part a thread when parts are large,
    // more (up to 2 MiB a thread) when they are small.
    const std::size_t parts_per_thread = std::clamp<std::size_t>(max_part_bytes / part_bytes, 1, 64);
    const auto round_of = [&](std::size_t threads_in_all) { return std::min(parts, threads_in_all * parts_per_thread); };
    // The memory each thread brings to a round, for the pool to start no
    // more threads than there is memory for: per part, its window of the
    // input, and the geometries of its blocks in a vector grown by doubling
    // (216 bytes a configuration, which the usual layout spells in some 500
    // bytes of the file, so at most the part's size). The calling thread
    // also grows the store as the rounds are joined, taken to be at most the
    // size of the range likewise.
    const std::size_t part_memory = std::max(part_bytes + 4096, max_line_bytes + 1) + part_bytes;
    const std::size_t store_memory = next_begin - std::min(begin, next_begin);
    TaskPool pool(static_cast<unsigned>(slots), [&](unsigned thread) {
        return (round_of(thread + 1) - round_of(thread)) * part_memory + (thread == 0 ? store_memory : 0);
    });
    const std::size_t round = round_of(pool.threads());
    std::vector<std::vector<char>> buffers(round);
    std::vector<std::vector<double>> clusters(round);
    std::vector<RangeSummary> summaries(round);
    JoinedRanges joined;
    for (std::size_t first = 0; first < parts && !joined.stopped; first += round) {
        const std::size_t count = std::min(round, parts - first);
        pool.run(count, [&](std::size_t task) {
            const std::size_t part_begin = begin + (first + task) * part_bytes;
            const std::size_t part_next = std::min(next_begin, part_begin + part_bytes);
            InputWindow input(reader, size, part_bytes + 4096, buffers[task]);
            // Filled as the task's own: the vectors of the round share cache
            // lines, for which a vector grown block by block would contend.
            std::vector<double> part_clusters = std::move(clusters[task]);
            part_clusters.clear();
            summaries[task] = read_part(input, part_begin, part_next, part_clusters);
            clusters[task] = std::move(part_clusters);
        });
        const JoinedRanges before = joined;
        joined = join_ranges(std::span<const RangeSummary>(summaries.data(), count), before);
        const std::size_t kept = joined.ranges - before.ranges;
        std::vector<std::size_t> firsts(kept + 1, range.store.size());
        for (std::size_t task = 0; task < kept; ++task) firsts[task + 1] = firsts[task] + summaries[task].blocks;
        range.store.extend(firsts[kept] - firsts[0]);
        pool.run(kept, [&](std::size_t task) {
            for (std::size_t b = 0; b < summaries[task].blocks; ++b)
                range.store.set(firsts[task] + b, std::span<const double, 27>(&clusters[task][27 * b], 27));
        });
        // The end of the round read; after a stop, the reader that takes over tells its own.
        if (!joined.stopped && reader.progress())
            reader.progress()(std::min(next_begin, begin + (first + count) * part_bytes));
    }
    range.summary = {joined.start, joined.end, joined.line_feeds, joined.blocks, joined.stopped};
    return range;
}

namespace {

// Input without a size (a pipe, a device) is read in windows of whole lines
// held in memory, a part a thread and a margin, each window read in parts
// as text; the blocks that start in its margin are left to the next window,
// so that the blocks before them usually end in the window. A block that
// does not (the longest lines) stops the window's reading there. Returns
// whether the record-by-record reader must read on from where the reader
// is left.
bool read_windows(FreeFormatReader& reader, ConfigurationStore& store, unsigned threads, std::size_t part_bytes)
{
    const std::size_t margin = std::max<std::size_t>(part_bytes, 512);
    const std::size_t window_bytes = std::size_t{std::max(threads, 1u)} * part_bytes + margin;
    for (;;) {
        std::string_view window = reader.pending_text(window_bytes);
        const bool whole_rest = reader.pending_text_is_complete() && window.size() <= window_bytes;
        if (!whole_rest) {
            window = window.substr(0, std::min(window.size(), window_bytes));
            window = window.substr(0, window.rfind('\n') + 1);  // whole lines; none when one is too long
            if (window.size() <= margin) return true;
        }
        const FreeFormatReader text(window, reader.file_name(), reader.unit());
        const RangeRead range =
            read_range(text, 0, whole_rest ? window.size() : window.size() - margin, threads, part_bytes);
        const std::size_t first = store.size();
        store.extend(range.store.size());
        for (std::size_t k = 0; k < range.store.size(); ++k) store.set(first + k, range.store.cluster(k));
        reader.consume_records(range.summary.end, range.summary.line_feeds);
        if (range.summary.stopped) return true;
        if (whole_rest) return false;
    }
}

}  // namespace

ConfigurationStore read_configurations(FreeFormatReader& reader, unsigned threads, std::size_t part_bytes)
{
    const auto size = reader.input_size();
    if (!size) {
        ConfigurationStore store;
        try {
            if (!read_windows(reader, store, threads, std::max<std::size_t>(part_bytes, 1))) return store;
        } catch (const std::bad_alloc&) {
            // Too little memory for a window: reading goes on record by
            // record from the last block stored.
        }
        read_blocks(reader, store);
        return store;
    }
    RangeRead range;
    try {
        range = read_range(reader, 0, *size, threads, part_bytes);
    } catch (const std::bad_alloc&) {
        // Too little memory for the parts: reading goes on record by record
        // from the start, which needs a block of the file at a time.
        range.summary.stopped = true;
    }
    if (range.summary.stopped) {
        reader.skip_records_to(range.summary.end, range.summary.line_feeds);
        read_blocks(reader, range.store);
    }
    return std::move(range.store);
}

ConfigurationStore read_configurations(FreeFormatReader& reader, unsigned threads)
{
    const auto size = reader.input_size();
    return read_configurations(reader, threads, size ? part_bytes_for(*size, threads) : max_part_bytes);
}

}  // namespace so2w
