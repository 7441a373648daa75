// The program's options, run in temporary run directories beside a tree of
// small random networks: each option, the usage errors, and XYZ input in
// both atom orders against the free format.

#include <array>
#include <charconv>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "command_line.hpp"
#include "network_sets.hpp"
#include "test_support.hpp"
#include "threads.hpp"
#include "xyz_file.hpp"

namespace so2w {
namespace {

// Checks the program from outside: a test writes its input into a run directory of its own, starts
// the executable there, and examines the exit status, standard error and the files left behind.
// Result files are compared whole, as text, with the fort.100 of a run without options on the same
// two geometries, so an option that should not matter must leave the results identical. Three
// tests also call parse_command_line in process, for many option values or for the so2w_mpi texts.
// The networks are made once and shared by the whole suite, so a test that moves or changes them
// has to restore them or work on a copy.
const std::string program = SO2W_EXECUTABLE;

// std::to_chars without a precision writes the shortest text that reads back as the same double,
// so a geometry loses nothing on its way through a file. That is what lets later tests demand
// identical results.
std::string number(double value)
{
    // The shortest form of a double takes at most 24 characters, so 32 always suffice. to_chars
    // writes no terminating null; the string is bounded by the returned end pointer.
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// One XYZ frame of a cluster geometry, its atoms in the given order.
std::string xyz_frame(const std::vector<double>& cluster, AtomOrder order, const std::string& comment)
{
    std::string text = "9\n" + comment + "\n";
    const auto symbols = atom_symbols(order);
    // position counts the atoms as written, atom indexes the cluster geometry. The two agree in
    // cluster order; in molecule order the table is searched backwards for the cluster atom a that
    // belongs at this position, since it maps cluster atoms to molecule positions and the inverse
    // is needed here.
    for (int position = 0; position < 9; ++position) {
        int atom = position;
        if (order == AtomOrder::molecule)
            for (int a = 0; a < 9; ++a)
                if (molecule_atom_of_cluster_atom[a] == position) atom = a;
        text += std::string(symbols[position]);
        // The geometry is flat, three coordinates to an atom: atom 2 takes elements 6, 7 and 8.
        for (int axis = 0; axis < 3; ++axis) text += "  " + number(cluster[3 * atom + axis]);
        text += "\n";
    }
    return text;
}

// Fixture with two lifetimes: directory_ and its networks last for the suite, while run_ and the
// geometries are made anew for each test. run_ is a sibling of the weights directory, which is why
// the program finds its networks at ../weights/ without -w.
class CommandLine : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        directory_ = new testing::TemporaryDirectory;
        testing::make_networks(*directory_ / "weights", testing::small_network_sizes());
    }
    static void TearDownTestSuite() { delete directory_; }

    void SetUp() override
    {
        // The test's name serves as the directory name, so tests do not meet each other's files.
        run_ = *directory_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(run_);
        // Both configurations go into the input name that the program reads when no -i is given.
        testing::write_file(run_ / "min-02.xyz", testing::configuration_block(first_) + testing::configuration_block(second_));
    }
    void TearDown() override { std::filesystem::remove_all(run_); }

    // Relative paths in the arguments are resolved against run_, the working directory of the run.
    testing::ProgramResult run(const std::vector<std::string>& arguments) const
    {
        return testing::run_program(program, arguments, run_);
    }
    // The results of a run without options on the two geometries.
    std::string reference_results() const
    {
        // Needs min-02.xyz and the weights in their default places, so tests that rename either
        // must call this first. It leaves a fort.100 behind in run_.
        const testing::ProgramResult result = testing::run_so2w(run_);
        EXPECT_EQ(result.exit_status, 0) << result.standard_error;
        return testing::read_file(run_ / "fort.100");
    }

    static testing::TemporaryDirectory* directory_;
    std::filesystem::path run_;
    const std::vector<double> first_ = testing::sample_cluster(3);
    const std::vector<double> second_ = testing::sample_cluster(4);
};

testing::TemporaryDirectory* CommandLine::directory_ = nullptr;

TEST_F(CommandLine, HelpListsEveryOptionAndVersionNamesTheProgram)
{
    // The shell is there to send standard output to a file. The argument after the script becomes
    // $0, so the program's path needs no quoting inside the script text.
    const testing::ProgramResult help = testing::run_program("/bin/sh", {"-c", "\"$0\" --help > help.txt", program}, run_);
    ASSERT_EQ(help.exit_status, 0) << help.standard_error;
    const std::string text = testing::read_file(run_ / "help.txt");
    for (const char* option : {"-i", "-o", "-w", "-j", "--format", "--extxyz", "--length-unit", "--energy-unit",
                               "--dipole-unit", "--forces", "--progress", "--networks", "--help", "--version"})
        EXPECT_NE(text.find(option), std::string::npos) << option << " is not in\n" << text;

    const testing::ProgramResult version = testing::run_program("/bin/sh", {"-c", "\"$0\" --version > version.txt", program}, run_);
    ASSERT_EQ(version.exit_status, 0);
    const std::string line = testing::read_file(run_ / "version.txt");
    // rfind with position 0 can match only at the start of the text, so comparing its result with
    // 0 is a prefix test. The same idiom is used in the tests below.
    EXPECT_EQ(line.rfind("so2w ", 0), 0u) << line;
    EXPECT_EQ(line.back(), '\n');
    // min-02.xyz and the networks are in place, so an ordinary run would have produced this file.
    EXPECT_FALSE(std::filesystem::exists(run_ / "fort.100"));
}

TEST_F(CommandLine, UsageErrorsGiveStatusTwoAndTouchNothing)
{
    // The cases cover an unknown option, stray operands, missing and bad values, and options that
    // need others. In the one with -o other.100 a valid option comes before the fault, to show
    // that the output is not opened before the whole line is parsed.
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"}, {"stray"}, {"-i"}, {"--format", "pdb"}, {"--forces"}, {"-j", "two"},
        {"-o", "other.100", "extra"}, {"--extxyz", "frames.xyz"}, {"--extxyz", "frames.xyz", "--length-unit", "-1"},
        {"--length-unit", "1"}, {"--length-unit", "1", "--energy-unit", "1", "--dipole-unit", "1"}};
    for (const auto& arguments : cases) {
        const std::string shown = ::testing::PrintToString(arguments);
        // Written again for each case, with a valid input beside it: a run that went ahead in
        // spite of the error would replace this text.
        testing::write_file(run_ / "fort.100", "earlier results\n");
        const testing::ProgramResult result = run(arguments);
        EXPECT_EQ(result.exit_status, 2) << shown;
        EXPECT_EQ(result.standard_error.rfind("so2w: ", 0), 0u) << shown << ": " << result.standard_error;
        EXPECT_NE(result.standard_error.find("usage: so2w"), std::string::npos) << shown;
        // The first line feed being the last character means exactly one line. An empty text would
        // pass too, as both sides wrap to the same value, but the prefix check above rules it out.
        EXPECT_EQ(result.standard_error.find('\n'), result.standard_error.size() - 1) << "one line: " << shown;
        EXPECT_EQ(testing::read_file(run_ / "fort.100"), "earlier results\n") << shown;
        EXPECT_FALSE(std::filesystem::exists(run_ / "other.100")) << shown;
        EXPECT_FALSE(std::filesystem::exists(run_ / "frames.xyz")) << shown;
    }
}

// --extxyz needs the networks' three units, each a positive finite real
// read whole; the missing ones are named in one usage error, as is a bad
// value, and a unit option needs --extxyz.
TEST_F(CommandLine, ExtendedXyzNeedsTheNetworksUnits)
{
    struct Case {
        std::vector<std::string> units;  // after --extxyz frames.xyz
        std::string message;             // the usage error's cause; empty: the units parse
        ExtendedXyzUnits expected = {};
    };
    const std::string needs = "--extxyz writes Å, eV and e·Å and needs the networks' units: ";
    // Missing options are named in the fixed order length, energy, dipole, whatever order the
    // given ones came in. The two cases that parse cover a leading plus sign, a bare point before
    // or after the digits, exponents, and the options in shuffled order.
    std::vector<Case> cases = {
        {{}, needs + "--length-unit, --energy-unit, --dipole-unit (in Å, eV, e·Å)"},
        {{"--energy-unit", "1"}, needs + "--length-unit, --dipole-unit (in Å, e·Å)"},
        {{"--dipole-unit", "0.2", "--length-unit", "1"}, needs + "--energy-unit (in eV)"},
        {{"--length-unit", "0.529177", "--energy-unit", "+27.2114", "--dipole-unit", "2.5e-1"}, "", {0.529177, 27.2114, 0.25}},
        {{"--dipole-unit", "1.", "--energy-unit", ".5", "--length-unit", "1E-3"}, "", {1e-3, 0.5, 1.0}},
    };
    // Each bad value in each option, the other two good.
    const std::array<std::pair<const char*, const char*>, 3> names = {
        {{"--length-unit", "length unit in Å"}, {"--energy-unit", "energy unit in eV"}, {"--dipole-unit", "dipole unit in e·Å"}}};
    // Twelve bad values in three options add 36 cases to the five above. 1e999 overflows a double,
    // while 1x, 0x1p0 and 1,5 start with a readable number and must be refused for what follows
    // it.
    for (const char* bad : {"0", "-0", "-1", "abc", "nan", "inf", "1e999", "1x", "", " 1", "0x1p0", "1,5"})
        for (std::size_t named = 0; named < names.size(); ++named) {
            Case c{{}, std::string(names[named].first) + ": '" + bad + "' is not a positive finite number (the networks' " +
                           names[named].second + ")"};
            // For the bad value 0 and named 1 this builds --length-unit 2 --energy-unit 0
            // --dipole-unit 2, and the message must blame --energy-unit.
            for (std::size_t u = 0; u < names.size(); ++u) c.units.insert(c.units.end(), {names[u].first, u == named ? bad : "2"});
            cases.push_back(c);
        }
    for (const Case& c : cases) {
        std::vector<const char*> arguments = {"so2w", "--extxyz", "frames.xyz"};
        // The pointers refer to strings owned by c.units, which outlives the parse.
        for (const std::string& argument : c.units) arguments.push_back(argument.c_str());
        // The qualified name is needed: inside a TEST_F body plain CommandLine means the fixture,
        // not the parser's result type.
        const so2w::CommandLine command = parse_command_line(static_cast<int>(arguments.size()), arguments.data());
        const std::string shown = ::testing::PrintToString(c.units);
        if (!c.message.empty()) {
            EXPECT_EQ(command.action, so2w::CommandLine::Action::usage_error) << shown;
            EXPECT_EQ(command.text.find('\n'), std::string::npos) << command.text;
            // The parsed text carries neither the "so2w: " prefix nor a line feed, both of which
            // appear on standard error when the program itself reports a usage error.
            EXPECT_EQ(command.text.rfind(c.message + "; usage: so2w ", 0), 0u) << shown << ": " << command.text;
        } else {
            // Fatal, unlike the checks around it, so the units are not compared after a failed
            // parse.
            ASSERT_EQ(command.action, so2w::CommandLine::Action::run) << shown << ": " << command.text;
            const ExtendedXyzUnits& units = command.options.extended_xyz_units;
            // Exact equality is intended: a decimal text correctly read gives the same double as
            // the literal in the table.
            EXPECT_EQ(units.length, c.expected.length) << shown;
            EXPECT_EQ(units.energy, c.expected.energy) << shown;
            EXPECT_EQ(units.dipole, c.expected.dipole) << shown;
        }
    }
    // A unit option without --extxyz is refused by name.
    for (const auto& [name, unit] : names) {
        const char* const arguments[] = {"so2w", name, "1"};
        const so2w::CommandLine command = parse_command_line(3, arguments);
        EXPECT_EQ(command.action, so2w::CommandLine::Action::usage_error) << name;
        EXPECT_EQ(command.text.rfind(std::string(name) + " requires --extxyz; usage: so2w ", 0), 0u) << command.text;
    }
}

// The help of both programs: within 80 columns, and it names the thread
// count's variable, the exit statuses and the documentation.
TEST_F(CommandLine, HelpFitsEightyColumnsAndNamesThreadsStatusesAndDocumentation)
{
    const testing::ProgramResult help = testing::run_program("/bin/sh", {"-c", "\"$0\" --help > help.txt", program}, run_);
    ASSERT_EQ(help.exit_status, 0) << help.standard_error;
    const std::string text = testing::read_file(run_ / "help.txt");
    const char* const arguments[] = {"so2w", "--help"};
    // The help of so2w_mpi is taken from the parser, so no MPI program has to be started here.
    const std::string mpi_text = parse_command_line(2, arguments, Program::so2w_mpi).text;
    for (const std::string& shown : {text, mpi_text}) {
        std::size_t start = 0;
        for (std::size_t end = shown.find('\n'); end != std::string::npos; end = shown.find('\n', start)) {
            // The length is counted in bytes, so a letter such as Å, which takes two bytes in
            // UTF-8, counts twice. The limit is therefore a little stricter than 80 columns on
            // lines with units.
            EXPECT_LE(end - start, 80u) << "'" << shown.substr(start, end - start) << "' in\n" << shown;
            start = end + 1;
        }
        // start lies just past the last line feed found, so it equals the size only if no
        // unfinished line follows.
        EXPECT_EQ(start, shown.size()) << "ends with a line feed:\n" << shown;
        EXPECT_EQ(shown.find("\n\n\n"), std::string::npos) << "two blank lines in a row:\n" << shown;
        // The words, whatever lines they were wrapped to.
        std::string words;
        // Runs of spaces and line feeds shrink to one space and leading ones vanish. A phrase
        // split as "2 for a", line feed, indentation, "usage error" is then found as "2 for a
        // usage error", and rewrapping the help does not break the test.
        for (const char c : shown)
            if (c != ' ' && c != '\n')
                words += c;
            else if (!words.empty() && words.back() != ' ')
                words += ' ';
        for (const char* part : {"SO2W_NUM_THREADS", "0 for every CPU", "Exit status: 0 for a complete run",
                                 "1 for any failure", "in one line on standard error", "2 for a usage error",
                                 "README.md", "docs/", "- for standard input", "- for standard output",
                                 "results file, in the networks' units"})
            EXPECT_NE(words.find(part), std::string::npos) << part << " is not in\n" << shown;
        // The units of so2w's extended XYZ file.
        if (shown == text) {
            for (const char* part : {"dipoles in Å, eV and e·Å", "length unit in Å", "energy unit in eV",
                                     "dipole unit in e·Å", "forces (eV/Å)"})
                EXPECT_NE(words.find(part), std::string::npos) << part << " is not in\n" << shown;
        }
    }
}

// -j as SO2W_NUM_THREADS takes it: 0 is every CPU, and anything but a whole
// number from 0 to 1024 is a one-line usage error that names the value.
TEST_F(CommandLine, ThreadCountOption)
{
    struct Case {
        std::string value;
        // Zero is free to mark the error because the valid -j 0 is listed with the count it
        // resolves to, available_cpus().
        unsigned threads;  // 0: a usage error
    };
    // 1024 and 1025 sit on either side of the upper limit, and 99999999999 does not fit 32 bits,
    // so it must be refused and not wrapped into range. Unlike the unit options, a leading plus
    // sign is an error here.
    const std::vector<Case> cases = {{"0", available_cpus()}, {"1", 1}, {"7", 7}, {"1024", 1024}, {"abc", 0},
                                     {"-1", 0},  {"1025", 0},  {"", 0},  {"2x", 0},   {" 3", 0},    {"+2", 0},
                                     {"99999999999", 0}};
    for (const Program which : {Program::so2w, Program::so2w_mpi})
        for (const Case& c : cases) {
            const char* const arguments[] = {"so2w", "-j", c.value.c_str()};
            const so2w::CommandLine command = parse_command_line(3, arguments, which);
            if (c.threads == 0) {
                EXPECT_EQ(command.action, so2w::CommandLine::Action::usage_error) << c.value;
                EXPECT_EQ(command.text.find('\n'), std::string::npos) << command.text;
                // The comparison stops at "usage: ", before the part that names a program, so one
                // expectation serves both programs.
                EXPECT_EQ(command.text.rfind(
                              "-j: '" + c.value + "' is not a thread count (a whole number from 0 to 1024); usage: ", 0),
                          0u)
                    << command.text;
            } else {
                EXPECT_EQ(command.action, so2w::CommandLine::Action::run) << c.value << ": " << command.text;
                EXPECT_EQ(command.threads, std::optional<unsigned>(c.threads)) << c.value;
            }
        }
    // The program: the usage error as a line of its own with status 2, and
    // -j 0 the results of a run without it.
    const std::string expected = reference_results();
    for (const std::string value : {"abc", "-1", "1025"}) {
        const testing::ProgramResult result = run({"-j", value, "-o", "other.100"});
        EXPECT_EQ(result.exit_status, 2) << value;
        EXPECT_EQ(result.standard_error.rfind("so2w: ", 0), 0u) << result.standard_error;
        EXPECT_NE(result.standard_error.find("; usage: so2w "), std::string::npos) << result.standard_error;
        EXPECT_EQ(result.standard_error.find('\n'), result.standard_error.size() - 1) << result.standard_error;
        EXPECT_FALSE(std::filesystem::exists(run_ / "other.100"));
    }
    const testing::ProgramResult every_cpu = run({"-j", "0", "-o", "every.100"});
    EXPECT_EQ(every_cpu.exit_status, 0) << every_cpu.standard_error;
    // Equal text also means that the number of threads has no influence on the results or their
    // order.
    EXPECT_EQ(testing::read_file(run_ / "every.100"), expected);
}

TEST_F(CommandLine, InputOutputWeightsAndThreadsOptions)
{
    // Taken before the renames below, which remove the default input and the default networks.
    const std::string expected = reference_results();
    // With both defaults gone, a run that ignored -i or -w would fail instead of passing by
    // accident.
    std::filesystem::rename(run_ / "min-02.xyz", run_ / "input.txt");
    std::filesystem::rename(*directory_ / "weights", *directory_ / "networks");
    // The short and long option names, a root with and without a trailing slash, and a relative
    // and an absolute root must all give the same results.
    const std::vector<std::vector<std::string>> cases = {
        {"-i", "input.txt", "-o", "out.100", "-w", "../networks"},
        {"-i", "input.txt", "-o", "out.100", "-w", "../networks/", "-j", "1"},
        {"--input", "input.txt", "--output", "out.100", "--weights", (*directory_ / "networks").string(), "-j", "3"}};
    for (const auto& arguments : cases) {
        // Removed so that a run that writes nothing cannot pass on the file of the case before.
        std::filesystem::remove(run_ / "out.100");
        const testing::ProgramResult result = run(arguments);
        EXPECT_EQ(result.exit_status, 0) << result.standard_error;
        EXPECT_EQ(testing::read_file(run_ / "out.100"), expected) << ::testing::PrintToString(arguments);
    }
    // Without -w the networks are looked for in ../weights/, which is gone now.
    const testing::ProgramResult missing = run({"-i", "input.txt", "-o", "out.100"});
    // The shared networks go back before the checks, since the later tests of the suite need them
    // in ../weights/.
    std::filesystem::rename(*directory_ / "networks", *directory_ / "weights");
    EXPECT_EQ(missing.exit_status, 1);
    EXPECT_NE(missing.standard_error.find("../weights/"), std::string::npos) << missing.standard_error;
}

// --networks lists every parameter file of the root with the digests that
// sha256sum gives for it, the bytes after the last value included, and the
// digest of the eleven; it evaluates nothing.
TEST_F(CommandLine, NetworksOptionNamesTheRootAndTheDigestsThatSha256sumGives)
{
    const std::filesystem::path weights = run_ / "own weights";
    // A copy, because this test lengthens one parameter file and deletes another. The space in its
    // name also tries the handling of such paths.
    std::filesystem::copy(*directory_ / "weights", weights, std::filesystem::copy_options::recursive);
    // More than the reader's first block of 1 MiB after the last value.
    testing::write_file(weights / "dmsSO2/SO2dms.2",
                        testing::read_file(weights / "dmsSO2/SO2dms.2") + std::string(3 << 20, '\n') + "not read\n");
    const testing::ProgramResult listed =
        testing::run_program("/bin/sh", {"-c", "\"$0\" --networks -w 'own weights' > networks.txt", program}, run_);
    ASSERT_EQ(listed.exit_status, 0) << listed.standard_error;
    const std::string text = testing::read_file(run_ / "networks.txt");
    EXPECT_EQ(text.rfind("parameter root " + std::filesystem::weakly_canonical(weights).string() + "/\n", 0), 0u) << text;

    // sha256sum's own lines for the files, in the order they are loaded.
    std::string files;
    // Network numbers start at 1. The order matters for the digest of the eleven, which depends on
    // the order of the lines in sums.txt.
    for (const NetworkSetDefinition& set : network_set_table)
        for (int k = 1; k <= set.limits.networks; ++k) {
            files += ' ';
            files += parameter_file_below_root(set.limits, k);
        }
    // The shell changes into the copy, so sums.txt holds paths relative to the root, as the
    // listing shows them. The second sha256sum hashes that list of lines, and its result is the
    // expected digest of the eleven files.
    const testing::ProgramResult summed = testing::run_program(
        "/bin/sh", {"-c", "cd 'own weights' && sha256sum" + files + " > ../sums.txt && sha256sum < ../sums.txt > ../all.txt"},
        run_);
    ASSERT_EQ(summed.exit_status, 0) << summed.standard_error;
    std::istringstream sums(testing::read_file(run_ / "sums.txt"));
    std::size_t count = 0;
    for (std::string digest, file; sums >> digest >> file; ++count) {
        const std::size_t line = text.find("  " + file + ": layers ");
        ASSERT_NE(line, std::string::npos) << file << " in\n" << text;
        // The 74 characters are 9 for ", sha256 ", 64 hexadecimal digits and the line feed, so the
        // digest must also end its line.
        EXPECT_EQ(text.substr(text.find(", sha256 ", line), 74), ", sha256 " + digest + "\n") << file;
    }
    EXPECT_EQ(count, 11u);
    // sha256sum puts a file name after the digest, so only the 64 digits are kept.
    const std::string all = testing::read_file(run_ / "all.txt").substr(0, 64);
    EXPECT_NE(text.find("digest of the eleven files " + all), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(run_ / "fort.100"));

    // Done last, after the digests are compared. The error is expected to show the root as it was
    // given, not in the absolute form of the listing.
    std::filesystem::remove(weights / "pesSO2/SO2net.1");
    const testing::ProgramResult missing = run({"--networks", "-w", "own weights"});
    EXPECT_EQ(missing.exit_status, 1);
    EXPECT_NE(missing.standard_error.find("own weights/pesSO2/SO2net.1: file not found"), std::string::npos)
        << missing.standard_error;
}

TEST_F(CommandLine, XyzInBothAtomOrdersReadsAsTheFreeFormat)
{
    const std::string expected = reference_results();
    struct Case {
        std::string name;
        std::string text;
        std::vector<std::string> format;
    };
    const std::string extended = "Properties=species:S:1:pos:R:3 energy=-1.5 pbc=\"F F F\"";
    const std::string columns_moved = "Properties=id:I:1:species:S:1:pos:R:3 note=\"two words\"";
    const auto numbered = [](std::string frame) {  // an id column before the species
        std::string text;
        std::size_t start = 0;
        for (int line = 0; start < frame.size(); ++line) {
            const std::size_t end = frame.find('\n', start);
            text += (line >= 2 ? std::to_string(line - 1) + " " : "") + frame.substr(start, end - start + 1);
            start = end + 1;
        }
        return text;
    };
    // Two comments are bare numbers and one is blank, which could pass for free-format data, and
    // one case has an empty line between frames. In the "title" case substr(2) drops the block's
    // own count line "9", so a comment can be put between the count and the atoms.
    const std::vector<Case> cases = {
        {"cluster order, blank comment", xyz_frame(first_, AtomOrder::cluster, "") + xyz_frame(second_, AtomOrder::cluster, ""), {}},
        {"cluster order, a number as the comment", xyz_frame(first_, AtomOrder::cluster, "-76.4123") + xyz_frame(second_, AtomOrder::cluster, "Step 2"), {}},
        {"a word and a number as the comments", "9\ntitle\n" + testing::configuration_block(first_).substr(2) + xyz_frame(second_, AtomOrder::cluster, "1"), {}},
        {"molecule order, text comment", xyz_frame(first_, AtomOrder::molecule, "frame one") + "\n" + xyz_frame(second_, AtomOrder::molecule, "two"), {}},
        {"mixed orders, extended", xyz_frame(first_, AtomOrder::molecule, extended) + xyz_frame(second_, AtomOrder::cluster, extended), {}},
        {"moved columns", numbered(xyz_frame(first_, AtomOrder::molecule, columns_moved)) + numbered(xyz_frame(second_, AtomOrder::cluster, columns_moved)), {"--format", "extxyz"}},
        {"forced xyz", xyz_frame(first_, AtomOrder::molecule, "a=b") + xyz_frame(second_, AtomOrder::cluster, ""), {"--format", "xyz"}},
    };
    for (const Case& c : cases) {
        testing::write_file(run_ / "frames.xyz", c.text);
        std::vector<std::string> arguments = {"-i", "frames.xyz", "-o", "xyz.100"};
        arguments.insert(arguments.end(), c.format.begin(), c.format.end());
        const testing::ProgramResult result = run(arguments);
        EXPECT_EQ(result.exit_status, 0) << c.name << ": " << result.standard_error;
        // Frames in molecule order must match too, which holds only if their atoms are brought
        // into cluster order before the evaluation.
        EXPECT_EQ(testing::read_file(run_ / "xyz.100"), expected) << c.name;
    }
}

TEST_F(CommandLine, ReadErrorsNameFileLineAndCause)
{
    const std::string frame = xyz_frame(first_, AtomOrder::cluster, "Properties=species:S:1:pos:R:3");
    const auto with_line = [&frame](int line, const std::string& text) {  // line 1-based
        std::string result;
        std::size_t start = 0;
        for (int number = 1; start < frame.size(); ++number) {
            const std::size_t end = frame.find('\n', start);
            result += number == line ? text + "\n" : frame.substr(start, end - start + 1);
            start = end + 1;
        }
        return result;
    };
    const std::string molecule = xyz_frame(first_, AtomOrder::molecule, "");
    const std::vector<std::string> xyz = {"--format", "xyz"};
    // A first frame that does not read as XYZ is read as the free format
    // under auto: its XYZ faults are told with the format given.
    const std::vector<std::string> extxyz = {"--format", "extxyz"};
    struct Case {
        std::string text;
        std::vector<std::string> format;
        std::string message;
    };
    const std::vector<Case> cases = {
        {frame + with_line(3, "X 0 0 0"), {},
         "f.xyz:14: symbol 'X' where S is expected (atom orders S O O O O H H H H, or S O O | O H H | O H H) "
         "while reading atom 1 of configuration 2 (unit 1)"},
        {with_line(11, "O 0 0 0"), extxyz, "f.xyz:11: symbol 'O' where H is expected"},
        // Atom 5 a hydrogen: the molecule order, whose atom 7 is an oxygen.
        {with_line(7, "H 0 0 0"), extxyz, "f.xyz:9: symbol 'H' where O is expected"},
        {molecule.substr(0, molecule.rfind("H ")), xyz, "f.xyz:10: end of file during a read while reading atom 9 of configuration 1"},
        {with_line(4, "O 1 2"), extxyz, "f.xyz:4: not an atom line (3 values where 4 are needed) while reading atom 2"},
        {with_line(4, "O 1 2 z"), extxyz, "f.xyz:4: cannot read 'z' as a coordinate while reading atom 2"},
        {with_line(1, "8"), {}, "f.xyz:1: configuration 1 has 8 atoms; this system has 9 (unit 1)"},
        {with_line(2, "Properties=species:S:1:pos:R:2"), {}, "f.xyz:2: Properties 'species:S:1:pos:R:2' has no position columns (pos:R:3) while reading the comment line of configuration 1"},
        {with_line(2, "Properties=\"species:S:1"), {"--format", "extxyz"}, "f.xyz:2: cannot read the comment line as key=value pairs"},
        // A free-format file read as XYZ: its first atom is taken for the comment.
        {testing::configuration_block(first_), {"--format", "xyz"}, "f.xyz:3: symbol 'O' where S is expected"},
        {with_line(2, "title"), {"--format", "free"}, "f.xyz:2: not an atom record"},
        // Under auto the messages name the other format.
        {frame + with_line(3, "X 0 0 0"), {}, "f.xyz:14: symbol 'X' where S is expected (atom orders S O O O O H H H H, or S O O | O H H | O H H) "
         "while reading atom 1 of configuration 2 (unit 1); --format free reads it as the free format"},
        // A plain comment and eight atoms: not an XYZ frame, and the free
        // format's message.
        {"9\ntitle\n" + testing::configuration_block(first_).substr(2, testing::configuration_block(first_).rfind("H ") - 2), {},
         "f.xyz:2: not an atom record (too few values, and 'S' on line 3 is not a coordinate) while reading atom 1 of "
         "configuration 1 (unit 1); --format xyz reads it as XYZ"},
    };
    for (const Case& c : cases) {
        testing::write_file(run_ / "f.xyz", c.text);
        // A run that fails while reading, even in the second configuration, must leave the results
        // of an earlier run as they were.
        testing::write_file(run_ / "fort.100", "earlier results\n");
        std::vector<std::string> arguments = {"-i", "f.xyz"};
        arguments.insert(arguments.end(), c.format.begin(), c.format.end());
        const testing::ProgramResult result = run(arguments);
        // Faults in the input give status 1; status 2 is kept for usage errors.
        EXPECT_EQ(result.exit_status, 1) << c.message;
        EXPECT_EQ(result.standard_error.rfind("so2w: " + c.message, 0), 0u) << result.standard_error;
        EXPECT_EQ(testing::read_file(run_ / "fort.100"), "earlier results\n");
    }
}

TEST_F(CommandLine, ExtendedXyzOutputIsWholeOrUntouched)
{
    testing::write_file(run_ / "frames.xyz", "earlier frames\n");
    std::vector<std::string> arguments = testing::extended_xyz_arguments("frames.xyz");
    // No such directory exists, so the run fails on its networks after the command line has been
    // accepted.
    arguments.insert(arguments.end(), {"-w", "../nowhere"});
    const testing::ProgramResult failed = run(arguments);
    EXPECT_EQ(failed.exit_status, 1);
    EXPECT_EQ(testing::read_file(run_ / "frames.xyz"), "earlier frames\n");

    arguments = testing::extended_xyz_arguments("frames.xyz");
    arguments.push_back("--forces");
    const testing::ProgramResult written = run(arguments);
    ASSERT_EQ(written.exit_status, 0) << written.standard_error;
    const std::string text = testing::read_file(run_ / "frames.xyz");
    EXPECT_EQ(text.rfind("9\nProperties=species:S:1:pos:R:3:forces:R:3 energy=", 0), 0u) << text;
    // Two frames of eleven lines each: the count, the comment and nine atoms.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 22);
    // No partial file may remain beside the finished one.
    EXPECT_FALSE(std::filesystem::exists(run_ / "frames.xyz.partial"));
}

TEST_F(CommandLine, ProgressShowsOnlyWhenAskedForOffATerminal)
{
    const testing::ProgramResult quiet = run({});
    EXPECT_EQ(quiet.exit_status, 0);
    // Standard error is captured here and is no terminal, so a run without --progress has to be
    // entirely silent.
    EXPECT_EQ(quiet.standard_error, "");
    const testing::ProgramResult shown = run({"--progress"});
    EXPECT_EQ(shown.exit_status, 0);
    EXPECT_NE(shown.standard_error.find("so2w: 2 configurations in "), std::string::npos) << shown.standard_error;
    EXPECT_EQ(shown.standard_error.back(), '\n');
}

// --progress into a log: a line of its own for the reading of the file, and
// the summary naming the root of the parameter files as an absolute path.
TEST_F(CommandLine, ProgressInALogShowsTheReadingAndTheParameterRoot)
{
    const testing::ProgramResult shown = run({"--progress"});
    ASSERT_EQ(shown.exit_status, 0) << shown.standard_error;
    const std::string& text = shown.standard_error;
    const std::size_t reading = text.find("so2w: reading min-02.xyz: ");
    ASSERT_NE(reading, std::string::npos) << text;
    // The message must open the text or follow a line feed, so that it is not appended to another
    // line.
    EXPECT_TRUE(reading == 0 || text[reading - 1] == '\n') << text;
    EXPECT_NE(text.find(" kB\n", reading), std::string::npos) << text;
    // weakly_canonical resolves symbolic links and dots, which matters where the temporary
    // directory is itself reached through a link. The run uses the default ../weights/, yet the
    // summary must show this absolute form.
    const std::string root = std::filesystem::weakly_canonical(*directory_ / "weights").string() + "/";
    EXPECT_NE(text.find("so2w: 2 configurations in "), std::string::npos) << text;
    EXPECT_NE(text.find("; networks from " + root + "\n"), std::string::npos) << text;
    // A carriage return would redraw a line in place, which suits a terminal but garbles a log.
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
}

}  // namespace
}  // namespace so2w
