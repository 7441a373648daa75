// Reading the configuration file in byte ranges, each on its own thread or in
// its own process, with no pass over the file in order: a range finds where
// its first block surely starts, reads the blocks that start in it (the last
// of them to its end, past the range), and stops where the next range's first
// block starts. Joined in file order, the ranges give the blocks of the
// record-by-record reader, up to the first line it might read otherwise,
// from which that reader takes over.
//
// A range reads lines laid out as usual (see LineSummary in the unit):
// blank, a count record holding 9, or an atom record holding a symbol and
// three coordinates. Since an atom record has four values, a line of one value
// can only be a count record, and a range's first block starts at its first
// such line.
#pragma once

#include <cstddef>
#include <span>

#include "configuration.hpp"
#include "free_format.hpp"

namespace so2w {

inline constexpr std::size_t no_start = static_cast<std::size_t>(-1);

// What reading one range found, in input offsets.
struct RangeSummary {
    std::size_t start = no_start;  // where its first block begins, no_start when none begins in it
    std::size_t end = 0;           // where it ended: the next range's start, the end of the input, or a stop
    std::size_t line_feeds = 0;    // line feeds in [start, end)
    std::size_t blocks = 0;        // blocks stored
    bool stopped = false;          // from end on, the record-by-record reader must read
};

// The blocks of one range and its summary.
struct RangeRead {
    RangeSummary summary;
    ConfigurationStore store;
};

// Reads the blocks that start in [begin, next_begin) of the reader's input
// (which needs input_size()) on up to `threads` threads, in parts of about
// part_bytes. The range starting at 0 starts there.
RangeRead read_range(const FreeFormatReader& reader, std::size_t begin, std::size_t next_begin, unsigned threads,
                     std::size_t part_bytes);

// Ranges joined in file order: those whose blocks stand, where the
// record-by-record reader takes over (the end of the input when it need not),
// the line feeds before that point and the blocks before it.
struct JoinedRanges {
    std::size_t ranges = 0;  // the first `ranges` ranges stand, the last possibly cut short by its stop
    std::size_t start = no_start;  // where the first of them with a block starts
    std::size_t end = no_start;
    std::size_t line_feeds = 0;
    std::size_t blocks = 0;
    bool stopped = false;
};

// Joins the ranges after `before` (the ranges before them, or an empty join
// for the first). A range that does not start where the one before it ended
// stops the join there; that cannot happen with ranges read as read_range
// reads them, and the record-by-record reader would read on correctly.
JoinedRanges join_ranges(std::span<const RangeSummary> ranges, JoinedRanges before = {});

// The default part size for a range of `bytes` bytes read on `threads`
// threads: equal parts, a multiple of `threads` of them, of 2 MiB at most.
std::size_t part_bytes_for(std::size_t bytes, unsigned threads);

}  // namespace so2w
