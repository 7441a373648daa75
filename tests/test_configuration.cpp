// The configuration reader: blocks, the store, the failures that stop a run,
// and how --format auto tells XYZ from the free format.

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "configuration.hpp"
#include "configuration_file.hpp"
#include "configuration_ranges.hpp"
#include "error.hpp"
#include "free_format.hpp"
#include "test_support.hpp"
#include "xyz_file.hpp"

namespace so2w {
namespace {

// A block whose coordinates are base + atom + axis / 10, so that every value
// tells where it came from.
std::string block(int base, const std::string& separator = " ", const std::string& symbol = "X")
{
    std::string text = "9\n";
    for (int atom = 1; atom <= 9; ++atom) {
        text += symbol;
        for (int axis = 1; axis <= 3; ++axis)
            text += separator + std::to_string(base + atom) + "." + std::to_string(axis);
        text += "\n";
    }
    return text;
}

double coordinate(int base, int atom, int axis) { return base + atom + axis / 10.0; }

// The text with each line feed replaced by a carriage return.
std::string with_carriage_returns(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', '\r');
    return text;
}

TEST(ConfigurationReader, StoresBlocksInFileOrderWithDimerGeometries)
{
    const ConfigurationStore store = parse_configurations(block(100) + block(200), "min-02.xyz");
    ASSERT_EQ(store.size(), 2u);
    const int dimer_a_atoms[] = {1, 2, 3, 4, 6, 7};
    const int dimer_b_atoms[] = {1, 2, 3, 5, 8, 9};
    for (std::size_t k = 0; k < 2; ++k) {
        const int base = 100 * static_cast<int>(k + 1);
        for (int atom = 1; atom <= 9; ++atom)
            for (int axis = 1; axis <= 3; ++axis)
                EXPECT_EQ(store.cluster(k)[3 * (atom - 1) + axis - 1], coordinate(base, atom, axis));
        for (int i = 0; i < 6; ++i)
            for (int axis = 1; axis <= 3; ++axis) {
                EXPECT_EQ(store.dimer_a(k)[3 * i + axis - 1], coordinate(base, dimer_a_atoms[i], axis));
                EXPECT_EQ(store.dimer_b(k)[3 * i + axis - 1], coordinate(base, dimer_b_atoms[i], axis));
            }
    }
}

TEST(ConfigurationReader, LayoutsThatReadTheSame)
{
    const ConfigurationStore reference = parse_configurations(block(100), "min-02.xyz");
    std::string crlf;
    for (const char c : block(100)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::string extra_values = block(100);
    extra_values.replace(0, 2, "9 atoms in this block\n");
    const std::vector<std::pair<const char*, std::string>> layouts = {
        {"blank records everywhere", "\n\n" + std::string("9\n\n  \n") + block(100).substr(2) + "\n\n\t\n"},
        {"commas without blanks", block(100, ",")},
        {"windows line ends", crlf},
        {"line ends of a carriage return alone", with_carriage_returns(block(100))},
        {"values after the count", extra_values},
        {"long symbols", block(100, " ", "Sulfur")},
    };
    for (const auto& [name, text] : layouts) {
        const ConfigurationStore store = parse_configurations(text, "min-02.xyz");
        ASSERT_EQ(store.size(), 1u) << name;
        for (std::size_t i = 0; i < 27; ++i) EXPECT_EQ(store.cluster(0)[i], reference.cluster(0)[i]) << name;
    }
}

TEST(ConfigurationReader, EmptyFileHasNoConfigurations)
{
    EXPECT_EQ(parse_configurations("", "min-02.xyz").size(), 0u);
    EXPECT_EQ(parse_configurations("\n \n\t\r\n", "min-02.xyz").size(), 0u);
}

TEST(ConfigurationReader, NonFiniteCoordinatesPassThrough)
{
    std::string text = block(100);
    text.replace(text.find("101.1"), 5, "NaN");
    text.replace(text.find("101.2"), 5, "-Infinity");
    const ConfigurationStore store = parse_configurations(text, "min-02.xyz");
    EXPECT_TRUE(std::isnan(store.cluster(0)[0]));
    EXPECT_EQ(store.cluster(0)[1], -INFINITY);
}

struct FailureCase {
    const char* name;
    std::string text;
    std::string message;
};

// A message from inside a block names what was being read: the count
// record or the atom, and the configuration.
TEST(ConfigurationReader, FailuresNameTheFileLineAndCause)
{
    const std::string one = block(100);
    const std::string eight_atoms = one.substr(0, one.find("X 109.1"));
    const std::vector<FailureCase> cases = {
        {"end of file inside a block", one.substr(0, one.find("105.1")),
         "min-02.xyz:6: end of file during a read while reading atom 5 of configuration 1 (unit 1)"},
        {"end of file after the count", "9\n",
         "min-02.xyz:1: end of file during a read while reading atom 1 of configuration 1 (unit 1)"},
        {"title record read as an atom", "9\nwater cluster from a scan\n" + one.substr(2),
         "min-02.xyz:2: cannot read 'cluster' as a coordinate while reading atom 1 of configuration 1 (unit 1)"},
        {"count with a decimal point", one + "9.0\n" + one.substr(2),
         "min-02.xyz:11: cannot read '9.0' as an integer while reading the count record of configuration 2 (unit 1)"},
        {"count other than nine", one + "8\n" + one.substr(2),
         "min-02.xyz:11: configuration 2 has 8 atoms; this system has 9 (unit 1)"},
        {"count of zero", "0\n", "min-02.xyz:1: configuration 1 has 0 atoms; this system has 9 (unit 1)"},
        {"huge count", "99999999999\n",
         "min-02.xyz:1: cannot read '99999999999' as an integer while reading the count record of configuration 1 "
         "(unit 1)"},
        {"binary garbage", std::string("9\nS 1 2 \x01\x02\n"),
         "min-02.xyz:2: cannot read '\\x01\\x02' as a coordinate while reading atom 1 of configuration 1 (unit 1)"},
        {"overflowing coordinate", "9\nS 1 2 1e999\n",
         "min-02.xyz:2: cannot read '1e999' as a coordinate while reading atom 1 of configuration 1 (unit 1)"},
        // A count record where an atom record should be: its line holds too
        // few values, and the next line's symbol is no coordinate.
        {"eight atoms where nine are announced", one + eight_atoms + one,
         "min-02.xyz:20: not an atom record (too few values, and 'X' on line 21 is not a coordinate) while reading "
         "atom 9 of configuration 2 (unit 1)"},
        {"eight atoms and the end of the file", one + eight_atoms,
         "min-02.xyz:19: end of file during a read while reading atom 9 of configuration 2 (unit 1)"},
        {"a record split over lines with a symbol where its last value should be",
         one + "9\nX 1\n2\nX 3 4\n",
         "min-02.xyz:12: not an atom record (too few values, and 'X' on line 14 is not a coordinate) while reading "
         "atom 1 of configuration 2 (unit 1)"},
        {"lines ended by carriage returns alone, one atom short", with_carriage_returns(eight_atoms + one),
         "min-02.xyz:10: not an atom record (too few values, and 'X' on line 11 is not a coordinate) while reading "
         "atom 9 of configuration 1 (unit 1)"},
        {"a value longer than the limit", "9\nX 1 2 " + std::string(max_value_length + 1, '3') + "\n",
         "min-02.xyz:2: value '" + std::string(40, '3') +
             "...' is longer than the limit of 65536 characters while reading atom 1 of configuration 1 (unit 1)"},
    };
    for (const FailureCase& c : cases) {
        try {
            parse_configurations(c.text, "min-02.xyz");
            ADD_FAILURE() << c.name << ": no error";
        } catch (const InputOutputError& error) {
            EXPECT_EQ(std::string(error.what()), c.message) << c.name;
        }
    }
}

// The store, or the message, of one way of reading text.
struct Outcome {
    std::vector<double> clusters;
    std::vector<double> dimers;
    std::string message;
};

bool same_bits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Reads the text from memory, from the file at `path` that holds it, or
// through the named pipe at `path`, into which a thread writes it.
template <class Read>
Outcome outcome_of(const std::string& text, Read read, const std::string& path = {})
{
    Outcome outcome;
    std::thread writer;
    if (!path.empty() && std::filesystem::is_fifo(path)) {
        // A reader that stops early closes the pipe: the writer's write then
        // fails instead of ending the test.
        std::signal(SIGPIPE, SIG_IGN);
        writer = std::thread([&] { std::ofstream(path, std::ios::binary) << text; });
    }
    try {
        std::optional<FreeFormatReader> reader;
        if (path.empty())
            reader.emplace(text, "min-02.xyz", configuration_unit);
        else
            reader.emplace(path, configuration_unit);
        const ConfigurationStore store = read(*reader);
        for (std::size_t k = 0; k < store.size(); ++k) {
            outcome.clusters.insert(outcome.clusters.end(), store.cluster(k).begin(), store.cluster(k).end());
            for (const std::array<double, 18>& dimer : {store.dimer_a(k), store.dimer_b(k)})
                outcome.dimers.insert(outcome.dimers.end(), dimer.begin(), dimer.end());
        }
    } catch (const InputOutputError& error) {
        outcome.message = error.what();
    }
    if (writer.joinable()) writer.join();
    return outcome;
}

// The reader in parts gives the store (bit for bit) or the message of the
// record-by-record reader whatever the threads and part sizes (parts that
// begin inside a line, inside a block, or hold no block start), from memory,
// from a file and through a pipe (read in windows of a few parts), also when the usual layout ends part way through the file
// or a part.
TEST(ConfigurationReader, ParallelReadingMatchesRecordByRecordReading)
{
    std::string many;
    for (int k = 0; k < 12; ++k) many += block(100 * k);
    std::string values_after_count = many;
    values_after_count.replace(values_after_count.find("9\n", 500), 2, "9 atoms\n");
    std::string comma_late = many;
    comma_late.replace(comma_late.find(" 1001.2"), 1, ",");
    std::string title_late = many;
    title_late.insert(title_late.find("9\n", 700) + 2, "title line\n");
    // A carriage return alone ends a record, also in what follows the values.
    std::string lone_carriage_return = many;
    lone_carriage_return.replace(lone_carriage_return.find("\n", 900), 1, "\r");
    std::string carriage_return_in_comment = many;
    carriage_return_in_comment.insert(carriage_return_in_comment.find("\n", 1200), " comment\rX 1 2 3");
    std::string short_block = many;
    const std::size_t ninth_atom = short_block.find("X 609.1");
    short_block.erase(ninth_atom, short_block.find('\n', ninth_atom) + 1 - ninth_atom);
    const std::vector<std::string> texts = {
        "",
        "\n\n \t\r\n",
        many,
        many + "\n\n",
        many.substr(0, many.size() - 1),  // no final line feed
        many.substr(0, many.size() - 40),  // ends inside a block
        "\n\n" + many.substr(0, 300) + "\n \n" + many.substr(300),
        values_after_count,
        comma_late,
        title_late,
        many + "8\n" + block(0).substr(2),
        many + block(1, ",", "S"),
        many + "9\nS 1 2 \x01\n",
        many + "9\nS\n1 2 3\n" + block(7).substr(4),
        many + "9\nS 1 2 1e999\n",
        many + "9\nS 1 2 NaN extra, values\n",
        with_carriage_returns(many),
        many + "\r",
        lone_carriage_return,
        carriage_return_in_comment,
        short_block,
        many + "9\nX " + std::string(max_value_length + 1, '1') + " 2 3\n" + block(5).substr(2),
        // Numbers for symbols: atom records that read as count records too.
        many + block(3, " ", "9") + block(4, " ", "9") + many,
        // A count record of more values than one cannot start a part.
        many + "9 0 0 0\n" + block(8).substr(2) + many,
        many + std::string(300, '\n') + many,
        "9 " + std::string(max_value_length + 1, 'x') + "\n" + many.substr(2),
    };
    const auto serial = [](FreeFormatReader& reader) { return read_configurations(reader); };
    const testing::TemporaryDirectory directory;
    const std::string file = (directory / "min-02.xyz").string();
    const std::string pipe = (directory / "pipe.xyz").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (std::size_t t = 0; t < texts.size(); ++t) {
        testing::write_file(file, texts[t]);
        for (const std::string& path : {std::string(), file, pipe}) {
            const Outcome expected = outcome_of(texts[t], serial, path);
            for (const unsigned threads : {1u, 2u, 3u})
                for (const std::size_t part : {std::size_t{1}, std::size_t{7}, std::size_t{60}, std::size_t{333},
                                               std::size_t{1} << 20}) {
                    const Outcome got = outcome_of(
                        texts[t], [&](FreeFormatReader& reader) { return read_configurations(reader, threads, part); },
                        path);
                    const std::string where = "text " + std::to_string(t) + ", threads " + std::to_string(threads) +
                                              ", part " + std::to_string(part) +
                                              (path.empty() ? ", from memory" : path == pipe ? ", through a pipe" : ", from a file");
                    EXPECT_EQ(got.message, expected.message) << where;
                    EXPECT_TRUE(same_bits(got.clusters, expected.clusters)) << where;
                    EXPECT_TRUE(same_bits(got.dimers, expected.dimers)) << where;
                }
        }
    }
}

// The bytes read, told as reading goes on: offsets that never go back, the
// last the size of the input, from the reader of a file in rounds of parts,
// from one that hands over to the record-by-record reader partway (its seek
// counted) and from a pipe; what is read is what is read without them.
TEST(ConfigurationReader, ReadingProgressTellsTheBytesRead)
{
    std::string half;
    for (int k = 0; k < 6000; ++k) half += block(k % 1000);
    struct Case {
        std::string name;
        std::string text;
        bool pipe;
        unsigned threads;
        std::size_t least_reports;
        std::size_t blocks;
    };
    const std::vector<Case> cases = {
        {"a file in rounds of parts", half + half, false, 1, 2, 12000},
        {"a file read in parts, then record by record from a comma on", half + block(5, ", ") + half, false, 1, 2,
         12001},
        {"a pipe", half + half, true, 2, 3, 12000},
    };
    const testing::TemporaryDirectory directory;
    const std::string file = (directory / "min-02.xyz").string();
    const std::string pipe = (directory / "pipe.xyz").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.pipe) testing::write_file(file, c.text);
        const std::string& path = c.pipe ? pipe : file;
        const Outcome expected = outcome_of(
            c.text, [&](FreeFormatReader& reader) { return read_configurations(reader, c.threads); }, path);
        std::vector<std::size_t> told;
        const Outcome got = outcome_of(
            c.text,
            [&](FreeFormatReader& reader) {
                reader.report_progress([&told](std::size_t bytes_read) { told.push_back(bytes_read); });
                return read_configurations(reader, c.threads);
            },
            path);
        EXPECT_EQ(got.message, expected.message);
        EXPECT_TRUE(same_bits(got.clusters, expected.clusters));
        EXPECT_EQ(expected.clusters.size(), 27 * c.blocks);
        ASSERT_GE(told.size(), c.least_reports);
        EXPECT_TRUE(std::is_sorted(told.begin(), told.end())) << ::testing::PrintToString(told);
        EXPECT_GT(told.front(), 0u);
        EXPECT_EQ(told.back(), c.text.size());
    }
    // Read as XYZ, block by block.
    std::string frames;
    for (int k = 0; k < 6000; ++k) frames += "9\nframe " + std::to_string(k) + "\n" + block(k).substr(2);
    std::string xyz;
    for (std::size_t line = 0, at = 0; at < frames.size(); ++line) {
        const std::size_t end = frames.find('\n', at) + 1;
        const std::string text = frames.substr(at, end - at);
        // Symbols of the cluster order in place of X.
        xyz += line % 11 >= 2 ? std::string(atom_symbols(AtomOrder::cluster)[line % 11 - 2]) + text.substr(1) : text;
        at = end;
    }
    testing::write_file(file, xyz);
    std::vector<std::size_t> told;
    const ConfigurationFile read = read_configuration_file(file, InputFormat::xyz, 2,
                                                           [&told](std::size_t bytes_read) { told.push_back(bytes_read); });
    const ConfigurationFile unwatched = read_configuration_file(file, InputFormat::xyz, 2);
    ASSERT_EQ(read.store.size(), 6000u);
    ASSERT_EQ(unwatched.store.size(), 6000u);
    const auto values = [](const ConfigurationFile& f) {
        return std::vector<double>(f.store.cluster(0).data(), f.store.cluster(0).data() + 27 * f.store.size());
    };
    EXPECT_TRUE(same_bits(values(read), values(unwatched)));
    ASSERT_GE(told.size(), 2u);
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
    EXPECT_EQ(told.back(), xyz.size());
}

// The input cut into ranges read apart, as the ranks of a job read their
// shares: joined in order, they hold the blocks of the whole file, each
// block stored by the range where it starts; where the record-by-record
// reader must take over, the join ends at the start of the block in which
// it does, with the lines and blocks before it.
TEST(ConfigurationReader, RangesReadApartJoinToTheWholeFile)
{
    std::string many;
    for (int k = 0; k < 20; ++k) {
        if (k % 3 == 0) many += '\n';
        many += block(100 * k);
    }
    std::string bad = many;
    bad.replace(bad.find("1107.2"), 6, "x107.2");
    struct Case {
        std::string text;
        std::size_t blocks_before_stop;  // every block when the text reads whole
        bool stops;
    };
    const Case cases[] = {{many, 20, false}, {bad, 11, true}, {"", 0, false}, {block(0), 1, false}};
    for (const Case& c : cases)
        for (const std::size_t ranges : {1u, 2u, 3u, 7u, 40u}) {
            const std::string where =
                std::to_string(c.text.size()) + " bytes, " + std::to_string(ranges) + " ranges";
            const FreeFormatReader reader(c.text, "min-02.xyz", configuration_unit);
            std::vector<RangeSummary> summaries;
            std::vector<double> clusters;
            for (std::size_t r = 0; r < ranges; ++r) {
                const RangeRead range = read_range(reader, c.text.size() * r / ranges,
                                                   c.text.size() * (r + 1) / ranges, 2, 50);
                summaries.push_back(range.summary);
                for (std::size_t k = 0; k < range.store.size(); ++k)
                    clusters.insert(clusters.end(), range.store.cluster(k).begin(), range.store.cluster(k).end());
            }
            const JoinedRanges joined = join_ranges(summaries);
            EXPECT_EQ(joined.stopped, c.stops) << where;
            ASSERT_EQ(joined.blocks, c.blocks_before_stop) << where;
            // The blocks that stand are the first blocks of the file.
            for (std::size_t k = 0; k < joined.blocks; ++k)
                EXPECT_EQ(clusters[27 * k + 26], coordinate(100 * static_cast<int>(k), 9, 3))
                    << where << ", block " << k;
            if (c.stops) {
                // The record-by-record reader goes on at the count record of
                // the twelfth block.
                const std::size_t start = many.find(block(1100));
                EXPECT_EQ(joined.end, start) << where;
                const auto line_feeds = std::count(c.text.begin(), c.text.begin() + static_cast<std::ptrdiff_t>(start), '\n');
                EXPECT_EQ(joined.line_feeds, static_cast<std::size_t>(line_feeds)) << where;
            } else {
                EXPECT_EQ(joined.end, c.text.size()) << where;
            }
        }
}

// The store grows with the configurations found. A file whose first window
// holds short blocks and whose last blocks carry long comments reads, on
// several threads or with a window too large for memory, into a store with
// room for less than twice what it holds, however many blocks the first
// window's bytes per block would promise; and a store grown well past a
// huge page keeps every value.
TEST(ConfigurationReader, StoresGrowWithTheConfigurationsFound)
{
    testing::TemporaryDirectory directory;
    std::string text;
    for (int k = 0; k < 40; ++k) text += block(10 * k);
    for (int k = 40; k < 44; ++k) {
        std::string commented = block(10 * k);
        commented.insert(commented.size() - 1, " " + std::string(std::size_t{1} << 20, 'c'));
        text += commented;
    }
    testing::write_file(directory / "min-02.xyz", text);
    const Outcome expected = outcome_of(text, [](FreeFormatReader& reader) { return read_configurations(reader); });
    ASSERT_EQ(expected.clusters.size(), 44u * 27);
    // A part of 64 TiB holds the whole file.
    for (const auto& [threads, window] : {std::pair{2u, std::size_t{4096}}, std::pair{4u, std::size_t{4096}},
                                          std::pair{2u, std::size_t{1} << 46}}) {
        FreeFormatReader reader((directory / "min-02.xyz").string(), configuration_unit);
        const ConfigurationStore store = read_configurations(reader, threads, window);
        ASSERT_EQ(store.size(), 44u) << threads << " threads";
        EXPECT_LT(store.capacity(), 2 * store.size()) << threads << " threads";
        for (std::size_t k = 0; k < store.size(); ++k)
            EXPECT_TRUE(same_bits({store.cluster(k).begin(), store.cluster(k).end()},
                                  {expected.clusters.begin() + 27 * static_cast<std::ptrdiff_t>(k),
                                   expected.clusters.begin() + 27 * static_cast<std::ptrdiff_t>(k + 1)}))
                << "configuration " << k + 1 << ", " << threads << " threads";
    }

    // 30,000 configurations: 6.5 MB in the cluster store, grown from the
    // heap into mapped memory and on within it.
    ConfigurationStore grown;
    std::array<double, 27> cluster{};
    for (int k = 0; k < 30000; ++k) {
        for (std::size_t i = 0; i < cluster.size(); ++i) cluster[i] = k + static_cast<double>(i) / 32;
        grown.add(cluster);
        ASSERT_LT(grown.capacity(), 2 * grown.size());
    }
    const ConfigurationStore copy = grown;
    for (const ConfigurationStore* store : {&std::as_const(grown), &copy}) {
        ASSERT_EQ(store->size(), 30000u);
        for (std::size_t k = 0; k < store->size(); k += 7) {
            EXPECT_EQ(store->cluster(k)[26], static_cast<double>(k) + 26.0 / 32) << k;
            EXPECT_EQ(store->dimer_b(k)[17], static_cast<double>(k) + 26.0 / 32) << k;
            EXPECT_EQ(store->dimer_a(k)[9], static_cast<double>(k) + 9.0 / 32) << k;
        }
    }
}

TEST(ConfigurationReader, ReadsAFileFromDisk)
{
    testing::TemporaryDirectory directory;
    std::string text;
    for (int k = 0; k < 1000; ++k) text += block(k);
    testing::write_file(directory / "min-02.xyz", text);
    const ConfigurationStore store = read_configurations((directory / "min-02.xyz").string());
    ASSERT_EQ(store.size(), 1000u);
    EXPECT_EQ(store.cluster(999)[26], coordinate(999, 9, 3));
}


// An XYZ frame of block(base)'s geometry with the atoms in the given order,
// named by their symbols or by their atomic numbers.
std::string xyz_frame(int base, const std::string& comment, AtomOrder order, bool atomic_numbers)
{
    const auto symbols = atom_symbols(order);
    std::string text = "9\n" + comment + "\n";
    for (int position = 0; position < 9; ++position) {
        int atom = position;  // the cluster atom given at this position
        if (order == AtomOrder::molecule)
            atom = static_cast<int>(std::find(molecule_atom_of_cluster_atom.begin(), molecule_atom_of_cluster_atom.end(), position) -
                                    molecule_atom_of_cluster_atom.begin());
        const std::string_view symbol = symbols[static_cast<std::size_t>(position)];
        text += !atomic_numbers ? std::string(symbol) : symbol == "S" ? "16" : symbol == "O" ? "8" : "1";
        for (int axis = 1; axis <= 3; ++axis) {
            text += ' ';
            text += std::to_string(base + atom + 1);
            text += '.';
            text += std::to_string(axis);
        }
        text += "\n";
    }
    return text;
}

// The text with its line `line` (1-based) replaced.
std::string with_line(const std::string& text, int line, const std::string& replacement)
{
    std::size_t start = 0;
    for (int k = 1; k < line; ++k) start = text.find('\n', start) + 1;
    return text.substr(0, start) + replacement + text.substr(text.find('\n', start));
}

void expect_configurations_of_blocks(const ConfigurationStore& store, const std::vector<int>& bases, const std::string& name)
{
    ASSERT_EQ(store.size(), bases.size()) << name;
    for (std::size_t k = 0; k < bases.size(); ++k)
        for (int atom = 1; atom <= 9; ++atom)
            for (int axis = 1; axis <= 3; ++axis)
                EXPECT_EQ(store.cluster(k)[static_cast<std::size_t>(3 * (atom - 1) + axis - 1)], coordinate(bases[k], atom, axis))
                    << name << ": configuration " << k + 1 << " atom " << atom << " axis " << axis;
}

TEST(ConfigurationFormat, AutomaticReadsXyzWhateverTheCommentLine)
{
    const ConfigurationStore free = parse_configurations(block(100) + block(200), "min-02.xyz");
    const std::vector<std::pair<std::string, std::string>> comments = {
        {"empty", ""},
        {"blanks", " \t "},
        {"a real", "-76.4123"},
        {"an integer", "1"},
        {"the count", "9"},
        {"a fraction", "0.5"},
        {"a word", "frame1"},
        {"a word and a number", "Step 1"},
        {"a letter and a real", "E -76.41"},
        {"words and numbers", "cluster 1 2 3"},
        {"a stray quote", "it's frame \"one"},
        {"key=value pairs", "energy=-76.41 pbc=\"F F F\" note=\"two words\""},
        {"Properties", "Properties=species:S:1:pos:R:3 energy=-1.5"},
        {"an equals sign in the first word", "E=-76.41 , +003, -1.05D+00"},
        {"an atom record", "S 1.0 2.0 3.0"},
        {"an atom record with an atomic number", "16 0.1 0.2 0.3"},
    };
    for (const auto& [name, comment] : comments)
        for (const AtomOrder order : {AtomOrder::cluster, AtomOrder::molecule})
            for (const bool atomic_numbers : {false, true}) {
                const std::string shown = name + (order == AtomOrder::cluster ? ", cluster order" : ", molecule order") +
                                          (atomic_numbers ? ", atomic numbers" : ", symbols");
                const std::string text =
                    xyz_frame(100, comment, order, atomic_numbers) + "\n" + xyz_frame(200, comment, order, atomic_numbers);
                EXPECT_FALSE(looks_like_free_format(text, true)) << shown;
                for (const InputFormat format : {InputFormat::automatic, InputFormat::xyz}) {
                    const ConfigurationFile file = parse_configuration_file(text, "frames.xyz", format);
                    ASSERT_EQ(file.store.size(), free.size()) << shown;
                    for (std::size_t k = 0; k < free.size(); ++k)
                        EXPECT_TRUE(std::ranges::equal(file.store.cluster(k), free.cluster(k))) << shown << ": configuration " << k + 1;
                    EXPECT_EQ(file.orders, std::vector<AtomOrder>(2, order)) << shown;
                }
            }
}

TEST(ConfigurationFormat, AutomaticReadsTheFreeFormatAsItsReaderDoes)
{
    // block(100) with the symbols of the cluster order, or their atomic numbers.
    std::string elements = block(100);
    std::string numbers = block(100);
    for (int atom = 1; atom <= 9; ++atom) {
        const std::string rest = std::to_string(100 + atom) + ".1 " + std::to_string(100 + atom) + ".2 " + std::to_string(100 + atom) + ".3";
        elements = with_line(elements, atom + 1, (atom == 1 ? "S " : atom <= 5 ? "O " : "H ") + rest);
        numbers = with_line(numbers, atom + 1, (atom == 1 ? "16 " : atom <= 5 ? "8 " : "1 ") + rest);
    }
    const std::string second = block(200);
    struct Case {
        std::string name;
        std::string text;
        std::vector<int> bases;
        bool xyz;  // also an XYZ file of the same geometries
    };
    const std::vector<Case> cases = {
        {"symbols X", block(100) + second, {100, 200}, false},
        {"element symbols in the cluster order", elements + elements, {100, 100}, false},
        {"atomic numbers", numbers + second, {100, 200}, false},
        {"one block", elements, {100}, false},
        {"'=' in the first symbol", with_line(block(100), 2, "E=-76.41 , 101.1, 101.2D+00, 1013D-1") + second, {100, 200}, false},
        {"'=' in the first symbol, its record over two lines",
         with_line(block(100), 2, "E=-76.41 , 101.1, 101.2D+00\n101.3") + second, {100, 200}, false},
        {"a record over three lines", with_line(elements, 2, "S\n101.1\n101.2 101.3") + elements, {100, 100}, false},
        {"commas", block(100, ", ") + block(200, ","), {100, 200}, false},
        {"D exponents", with_line(elements, 3, "O 1.021D+02 102.2 1.023d2") + second, {100, 200}, false},
        {"a word after the count", with_line(elements, 1, "9 atoms") + second, {100, 200}, false},
        {"a blank line after the count, symbols X", with_line(block(100), 1, "9\n") + second, {100, 200}, false},
        // The blank line is the comment line of an XYZ frame of the same atoms.
        {"a blank line after the count, element symbols", with_line(elements, 1, "9\n") + "\n" + with_line(elements, 1, "9\n"), {100, 100}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(looks_like_free_format(c.text, true), !c.xyz) << c.name;
        expect_configurations_of_blocks(parse_configurations(c.text, "min-02.xyz"), c.bases, c.name);
        const ConfigurationFile file = parse_configuration_file(c.text, "min-02.xyz", InputFormat::automatic);
        expect_configurations_of_blocks(file.store, c.bases, c.name);
        // A frame cut short at the end of the text held: the free format.
        EXPECT_TRUE(looks_like_free_format(std::string_view(c.text).substr(0, c.text.size() / 3), false)) << c.name;
    }
}

TEST(ConfigurationFormat, FailuresUnderAutoNameTheOtherFormat)
{
    const std::string frame = xyz_frame(100, "frame", AtomOrder::cluster, false);
    const std::string numbered = xyz_frame(100, "", AtomOrder::cluster, true);
    struct Case {
        std::string text;
        InputFormat format;
        std::string start;
        std::string end;
    };
    const std::string as_xyz = " (unit 1); --format xyz reads it as XYZ";
    const std::string as_free = " (unit 1); --format free reads it as the free format";
    const std::vector<Case> cases = {
        // Eight atoms after the comment: not an XYZ frame, nor free format.
        {frame.substr(0, frame.rfind("H ")), InputFormat::automatic, "f.xyz:2: not an atom record (too few values, and 'S' on line 3", as_xyz},
        {frame + with_line(frame, 3, "7 101.1 101.2 101.3"), InputFormat::automatic,
         "f.xyz:14: symbol '7' where S is expected (atom orders S O O O O H H H H, or S O O | O H H | O H H) while reading atom 1 of configuration 2", as_free},
        {frame + with_line(frame, 11, "O 109.1 109.2 109.3"), InputFormat::automatic, "f.xyz:22: symbol 'O' where H is expected", as_free},
        {frame + "8\n", InputFormat::automatic, "f.xyz:12: configuration 2 has 8 atoms; this system has 9", as_free},
        {with_line(numbered, 3, "8 101.1 101.2 101.3"), InputFormat::xyz, "f.xyz:3: symbol '8' where S is expected", " (unit 1)"},
        {with_line(numbered, 7, "1 105.1 105.2 105.3"), InputFormat::xyz, "f.xyz:9: symbol '1' where O is expected", " (unit 1)"},
        {frame.substr(0, frame.rfind("H ")), InputFormat::free, "f.xyz:2: not an atom record", " (unit 1)"},
        {frame.substr(0, frame.rfind("H ")), InputFormat::xyz, "f.xyz:10: end of file during a read", " (unit 1)"},
    };
    for (const Case& c : cases) {
        try {
            parse_configuration_file(c.text, "f.xyz", c.format);
            ADD_FAILURE() << "no error: " << c.start;
        } catch (const InputOutputError& error) {
            const std::string message = error.what();
            EXPECT_EQ(message.rfind(c.start, 0), 0u) << message;
            EXPECT_TRUE(message.ends_with(c.end)) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
}

}  // namespace
}  // namespace so2w
