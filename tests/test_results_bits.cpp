// Every per-configuration entry point of the C++ and C interfaces, and the
// Fortran module, gives the bits of the program's results file on the
// benchmark's inputs: its first thousand configurations (seed 2026) with the
// networks of the demo's sizes (seed 7) scaled on all 100,000. The file holds
// 17 significant digits, which name each double; the records are also taken
// from the block evaluator (evaluate_batch), whose doubles must format to
// the file's text, and every entry point must give those doubles bit for bit.

#include "so2w.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "batch.hpp"
#include "batch_gradients.hpp"
#include "cluster.hpp"
#include "cluster_derivatives.hpp"
#include "configuration.hpp"
#include "dipole_jacobians.hpp"
#include "dipole_terms.hpp"
#include "energy_gradients.hpp"
#include "energy_terms.hpp"
#include "parameter_root.hpp"
#include "results.hpp"
#include "term_sums.hpp"
#include "test_support.hpp"

namespace so2w {
namespace {

namespace fs = std::filesystem;

// Builds one shared set of inputs and reference records, then holds other ways of computing the
// same numbers against it. The fixture writes geometries and networks, runs the program, then
// evaluates the same configurations in this process. Most of the tests walk the configurations and
// compare bit patterns rather than values within a tolerance, counting mismatches per entry point.
// The references are static, filled once before the first test and only read afterwards, so the
// tests can run in any order.
constexpr std::size_t compared = 1000;

const char* const field_names[12] = {"E1", "E2", "E3", "D1x", "D1y", "D1z", "D2x", "D2y", "D2z", "D3x", "D3y", "D3z"};

// The first `frames` configurations of a free-format file (ten records each).
std::string first_frames(const fs::path& path, std::size_t frames)
{
    std::ifstream in(path);
    std::string text, line;
    // The count is tested before getline, so no line past the last wanted one is read, and a
    // shorter or unreadable file just gives less text. getline drops the line end, so it is put
    // back: 1000 frames make 10,000 lines.
    for (std::size_t n = 0; n < 10 * frames && std::getline(in, line); ++n) text += line + "\n";
    return text;
}

// googletest makes a new fixture object for each test, so whatever is costly to build is kept in
// static members and shared.
class ResultsBits : public ::testing::Test {
protected:
    // The order matters: the geometries must exist before the networks are scaled on them, the
    // program must have run before its output is read, and the parameter root must be set before
    // evaluate_batch needs the networks.
    static void SetUpTestSuite()
    {
        directory_ = new testing::TemporaryDirectory;
        const fs::path all = *directory_ / "all.xyz";
        testing::make_geometries(all, 100000, 2026);
        weights_ = *directory_ / "weights";
        testing::make_networks(weights_, {"-s", "7", "-g", all.string()});
        run_ = *directory_ / "run";
        fs::create_directories(run_);
        // The program's run directory and read_configurations below share this one file, so both
        // sides start from the same coordinate text and not from separately rounded numbers.
        testing::write_file(run_ / "min-02.xyz", first_frames(all, compared));
        const testing::ProgramResult result = testing::run_so2w(run_);
        ASSERT_EQ(result.exit_status, 0) << result.standard_error;
        text_ = testing::read_file(run_ / "fort.100");
        // file_field computes offsets without looking at the text, so the length has to be exact
        // before any field is cut out.
        ASSERT_EQ(text_.size(), compared * results_record_length);

        set_parameter_root(weights_.string());
        store_ = read_configurations((run_ / "min-02.xyz").string());
        ASSERT_EQ(store_.size(), compared);
        // The vector is static and filled by appending. When the suite is set up again in the same
        // process, as with --gtest_repeat, old coordinates would otherwise stay in front of the
        // new ones.
        clusters_.clear();
        for (std::size_t k = 0; k < compared; ++k)
            clusters_.insert(clusters_.end(), store_.cluster(k).begin(), store_.cluster(k).end());
        // evaluate_batch writes into storage sized beforehand: 1000 configurations of 12 values
        // make 12,000 doubles.
        records_.assign(compared * record_values, 0.0);
        evaluate_batch(clusters_, records_);
    }
    static void TearDownTestSuite()
    {
        delete directory_;
        // Set to null so that no stale pointer is left for a later set-up of the suite.
        directory_ = nullptr;
    }

    // A view of 27 coordinates, three for each of nine atoms, that lives only as long as store_
    // keeps its contents.
    static std::span<const double, 27> cluster(std::size_t k) { return store_.cluster(k); }
    static std::span<const double, 12> record(std::size_t k)
    {
        // The span has a fixed extent of 12, so record_values must equal 12. Record 2, for
        // example, starts at element 24 of records_.
        return std::span<const double, 12>(&records_[k * record_values], record_values);
    }

    // The text of field i of record k in the results file.
    static std::string_view file_field(std::size_t k, std::size_t i)
    {
        const std::size_t line = k * 2 + i / values_per_line;
        // The added ones step over the line end after each line and the single character between
        // neighbouring fields. This holds only while every line and field has its fixed width.
        const std::size_t at = line * (results_line_length + 1) + (i % values_per_line) * (number_field_width + 1);
        return std::string_view(text_).substr(at, number_field_width);
    }

    // value is field i of record k: the block evaluator's bits, and as the
    // program formats it, the file's text.
    static void expect_field(const std::string& what, std::size_t k, std::size_t i, double value, std::size_t& failures)
    {
        // The formatted field has a fixed width and no terminating null, so it is always viewed
        // together with its size.
        std::array<char, number_field_width> field{};
        format_number(value, field);
        // Comparing bits tells -0.0 from 0.0 and lets identical NaN patterns match, neither of
        // which == would do. The text comparison then ties the same value to the program's output.
        const bool same = std::bit_cast<std::uint64_t>(value) == std::bit_cast<std::uint64_t>(record(k)[i]) &&
                          std::string_view(field.data(), field.size()) == file_field(k, i);
        // The increment runs only on a mismatch, so failures counts them all while ten at most are
        // printed: 12,000 wrong fields give ten messages and a count of 12,000. The caller checks
        // the count at the end.
        if (!same && failures++ < 10)
            ADD_FAILURE() << what << ", configuration " << k + 1 << " " << field_names[i] << ": "
                          << std::string_view(field.data(), field.size()) << " against " << file_field(k, i)
                          << " (bits " << std::hex << std::bit_cast<std::uint64_t>(value) << " against "
                          << std::bit_cast<std::uint64_t>(record(k)[i]) << std::dec << ")";
    }

    // Owned by the fixture: made in SetUpTestSuite and deleted in TearDownTestSuite, rather than
    // at some point during static destruction.
    static testing::TemporaryDirectory* directory_;
    static fs::path weights_;
    static fs::path run_;
    static std::string text_;
    static ConfigurationStore store_;
    // The coordinates of all configurations end to end, 27 doubles each, the flat layout that the
    // batch functions take.
    static std::vector<double> clusters_;
    // The reference doubles, 12 for each configuration in the order of field_names.
    static std::vector<double> records_;
};

testing::TemporaryDirectory* ResultsBits::directory_ = nullptr;
fs::path ResultsBits::weights_;
fs::path ResultsBits::run_;
std::string ResultsBits::text_;
ConfigurationStore ResultsBits::store_;
std::vector<double> ResultsBits::clusters_;
std::vector<double> ResultsBits::records_;

// Comparing the whole text also covers the separators and line ends, which file_field steps over
// without checking.
TEST_F(ResultsBits, BlockRecordsFormatToTheResultsFileAndReadBack)
{
    std::string text;
    format_records(records_, text);
    EXPECT_EQ(text, text_);
    // 17 significant digits: reading a field back gives the double.
    for (std::size_t k = 0; k < compared; ++k)
        for (std::size_t i = 0; i < record_values; ++i)
            EXPECT_EQ(testing::read_number_field(file_field(k, i)), record(k)[i]) << k + 1 << " " << field_names[i];
}

// Some fields of the record of one configuration, as an entry point gives them.
struct Fields {
    // An index into field_names: 3 with nine values covers D1x to D3z, and 0 with three values
    // covers the energies alone.
    std::size_t first;  // the first field given
    std::vector<double> values;
};

// A failing C call throws its message, which the test reports.
void checked(int status)
{
    // An exception thrown here leaves the test body, so it ends the whole test and not just the
    // entry point at hand; googletest reports it as a failure.
    if (status != SO2W_OK) throw std::runtime_error(so2w_last_error());
}

// Picks six of the nine atoms by index, giving 6 × 3 = 18 coordinates. Callers use it with
// dimer_a_atoms and dimer_b_atoms, the two pairs behind the two-body terms.
std::array<double, 18> dimer(std::span<const double, 27> c, const std::array<int, 6>& atoms)
{
    return dimer_geometry(c, atoms);
}

// Turns separately computed terms into the 12 fields of a record. The two dimers' energies a and b
// and dipoles p and q go in apart, while the record has one E2 and one D2 for both, so
// results_record does the joining.
std::vector<double> combined(double e1, double a, double b, double e3, const std::array<double, 3>& d1,
                             const std::array<double, 3>& p, const std::array<double, 3>& q,
                             const std::array<double, 3>& d3)
{
    const ResultsRecord r = results_record(e1, a, b, e3, d1, p, q, d3);
    return {r.begin(), r.end()};
}

struct EntryPoint {
    const char* name;
    std::function<Fields(std::span<const double, 27>)> evaluate;
};

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. The lambdas capture nothing and get their geometry as an argument.
const std::vector<EntryPoint>& entry_points()
{
    using Cluster = std::span<const double, 27>;
    using D3 = std::array<double, 3>;
    static const std::vector<EntryPoint> points = {
        {"evaluate_configuration",
         [](Cluster c) {
             const ResultsRecord r = evaluate_configuration(c);
             return Fields{0, {r.begin(), r.end()}};
         }},
        {"evaluate_configuration_term_by_term",
         [](Cluster c) {
             // This form takes the two dimer geometries from its caller instead of the cluster
             // alone.
             const ResultsRecord r =
                 evaluate_configuration_term_by_term(c, dimer(c, dimer_a_atoms), dimer(c, dimer_b_atoms));
             return Fields{0, {r.begin(), r.end()}};
         }},
        {"f, f2b, f3b, dms_so2, dms2b_so3h2, dms3b_so4h4",
         [](Cluster c) {
             D3 d1{}, p{}, q{}, d3{};
             const auto a = dimer(c, dimer_a_atoms), b = dimer(c, dimer_b_atoms);
             dms_so2(c.first<9>(), d1);
             dms2b_so3h2(a, p);
             dms2b_so3h2(b, q);
             dms3b_so4h4(c, d3);
             // The dipoles are filled by the statements above, not within this call, because C++
             // leaves the order in which arguments are evaluated open.
             return Fields{0, combined(f(c.first<9>()), f2b(a), f2b(b), f3b(c), d1, p, q, d3)};
         }},
        {"pes_so2, pes2b_so3h2, pes3b_so4h4 on the distance variables",
         [](Cluster c) {
             // The sizes are the numbers of atom pairs, n(n - 1)/2: 3 for three atoms, 15 for six
             // and 36 for nine.
             std::array<double, 3> v1{};
             std::array<double, 15> va{}, vb{};
             std::array<double, 36> v3{};
             so2_distance_variables(c.first<9>(), v1);
             so3h2_distance_variables(dimer(c, dimer_a_atoms), va);
             so3h2_distance_variables(dimer(c, dimer_b_atoms), vb);
             so4h4_distance_variables(c, v3);
             double e1 = 0, a = 0, b = 0, e3 = 0;
             pes_so2(v1, e1);
             pes2b_so3h2(va, a);
             pes2b_so3h2(vb, b);
             pes3b_so4h4(v3, e3);
             // Energies only, so three fields. The two dimer energies are added here because no
             // call to results_record does it.
             return Fields{0, {e1, a + b, e3}};
         }},
        {"f_grad, f2b_grad, f3b_grad and the dipole Jacobians",
         [](Cluster c) {
             // A gradient has one value per coordinate (9, 18, 27) and a dipole Jacobian three
             // times as many (27, 54, 81). They are computed but not compared; what counts is that
             // the energies and dipoles returned beside them keep their bits.
             std::array<double, 9> g1{};
             std::array<double, 18> ga{}, gb{};
             std::array<double, 27> g3{};
             std::array<double, 27> j1{};
             std::array<double, 54> ja{}, jb{};
             std::array<double, 81> j3{};
             D3 d1{}, p{}, q{}, d3{};
             const auto a = dimer(c, dimer_a_atoms), b = dimer(c, dimer_b_atoms);
             const double e1 = f_grad(c.first<9>(), g1), ea = f2b_grad(a, ga), eb = f2b_grad(b, gb),
                          e3 = f3b_grad(c, g3);
             dms_so2_jacobian(c.first<9>(), d1, j1);
             dms2b_so3h2_jacobian(a, p, ja);
             dms2b_so3h2_jacobian(b, q, jb);
             dms3b_so4h4_jacobian(c, d3, j3);
             return Fields{0, combined(e1, ea, eb, e3, d1, p, q, d3)};
         }},
        {"cluster_dipole_jacobians",
         [](Cluster c) {
             ClusterDipoleJacobians j;
             cluster_dipole_jacobians(c, j);
             // The dipoles are joined in the order one-, two-, three-body to match D1, D2 and D3,
             // which start at field 3.
             std::vector<double> v(j.one_body.begin(), j.one_body.end());
             v.insert(v.end(), j.two_body.begin(), j.two_body.end());
             v.insert(v.end(), j.three_body.begin(), j.three_body.end());
             return Fields{3, v};
         }},
        {"so2w_evaluate_configuration",
         [](Cluster c) {
             std::vector<double> r(12);
             checked(so2w_evaluate_configuration(c.data(), r.data()));
             return Fields{0, r};
         }},
        {"so2w_f, so2w_f2b, so2w_f3b, so2w_dms_so2, so2w_dms2b_so3h2, so2w_dms3b_so4h4",
         [](Cluster c) {
             D3 d1{}, p{}, q{}, d3{};
             double e1 = 0, a = 0, b = 0, e3 = 0;
             const auto da = dimer(c, dimer_a_atoms), db = dimer(c, dimer_b_atoms);
             // The C functions take bare pointers without a length, so the start of the cluster
             // stands for the first nine coordinates that the C++ call selects with first<9>().
             checked(so2w_f(c.data(), &e1));
             checked(so2w_f2b(da.data(), &a));
             checked(so2w_f2b(db.data(), &b));
             checked(so2w_f3b(c.data(), &e3));
             checked(so2w_dms_so2(c.data(), d1.data()));
             checked(so2w_dms2b_so3h2(da.data(), p.data()));
             checked(so2w_dms2b_so3h2(db.data(), q.data()));
             checked(so2w_dms3b_so4h4(c.data(), d3.data()));
             return Fields{0, combined(e1, a, b, e3, d1, p, q, d3)};
         }},
        {"so2w_pes_so2, so2w_pes2b_so3h2, so2w_pes3b_so4h4",
         [](Cluster c) {
             std::array<double, 3> v1{};
             std::array<double, 15> va{}, vb{};
             std::array<double, 36> v3{};
             const auto da = dimer(c, dimer_a_atoms), db = dimer(c, dimer_b_atoms);
             checked(so2w_so2_distance_variables(c.data(), v1.data()));
             checked(so2w_so3h2_distance_variables(da.data(), va.data()));
             checked(so2w_so3h2_distance_variables(db.data(), vb.data()));
             checked(so2w_so4h4_distance_variables(c.data(), v3.data()));
             double e1 = 0, a = 0, b = 0, e3 = 0;
             checked(so2w_pes_so2(v1.data(), &e1));
             checked(so2w_pes2b_so3h2(va.data(), &a));
             checked(so2w_pes2b_so3h2(vb.data(), &b));
             checked(so2w_pes3b_so4h4(v3.data(), &e3));
             return Fields{0, {e1, a + b, e3}};
         }},
        {"so2w_f_grad, so2w_f2b_grad, so2w_f3b_grad and the dipole Jacobians",
         [](Cluster c) {
             // One buffer of each kind, sized for the largest case, serves all the calls in turn,
             // since its contents are never read here.
             std::array<double, 27> g{};
             std::array<double, 81> j{};
             D3 d1{}, p{}, q{}, d3{};
             double e1 = 0, a = 0, b = 0, e3 = 0;
             const auto da = dimer(c, dimer_a_atoms), db = dimer(c, dimer_b_atoms);
             checked(so2w_f_grad(c.data(), &e1, g.data()));
             checked(so2w_f2b_grad(da.data(), &a, g.data()));
             checked(so2w_f2b_grad(db.data(), &b, g.data()));
             checked(so2w_f3b_grad(c.data(), &e3, g.data()));
             checked(so2w_dms_so2_jacobian(c.data(), d1.data(), j.data()));
             checked(so2w_dms2b_so3h2_jacobian(da.data(), p.data(), j.data()));
             checked(so2w_dms2b_so3h2_jacobian(db.data(), q.data(), j.data()));
             checked(so2w_dms3b_so4h4_jacobian(c.data(), d3.data(), j.data()));
             return Fields{0, combined(e1, a, b, e3, d1, p, q, d3)};
         }},
        {"so2w_cluster_dipole_jacobians",
         [](Cluster c) {
             std::vector<double> d(9);
             std::array<double, 81> j1{}, j2{}, j3{};
             checked(so2w_cluster_dipole_jacobians(c.data(), d.data(), j1.data(), j2.data(), j3.data()));
             return Fields{3, d};
         }},
    };
    return points;
}

TEST_F(ResultsBits, EveryEntryPointGivesTheResultsFile)
{
    for (const EntryPoint& point : entry_points()) {
        // Counted anew for each entry point, so one that fails throughout does not use up the
        // messages of the next.
        std::size_t failures = 0;
        for (std::size_t k = 0; k < compared; ++k) {
            const Fields fields = point.evaluate(cluster(k));
            // Keeps the index passed to expect_field inside the record and field_names. A list
            // starting at 3 may hold nine values at most.
            ASSERT_LE(fields.first + fields.values.size(), record_values) << point.name;
            // Shifts each value to its place in the record: value 4 of a list that starts at 3 is
            // field 7, D2y.
            for (std::size_t i = 0; i < fields.values.size(); ++i)
                expect_field(point.name, k, fields.first + i, fields.values[i], failures);
        }
        EXPECT_EQ(failures, 0u) << point.name;
    }
}

// The total energy of each entry point that gives one is that of the record,
// summed as record_total_energy sums it.
TEST_F(ResultsBits, TotalEnergiesAreThoseOfTheRecords)
{
    struct Total {
        const char* name;
        // A plain function pointer is enough, as none of the lambdas below captures anything.
        double (*energy)(std::span<const double, 27>);
    };
    const Total totals[] = {
        {"cluster_energy", [](std::span<const double, 27> c) { return cluster_energy(c); }},
        {"cluster_energy_forces",
         [](std::span<const double, 27> c) {
             std::array<double, 27> forces{};
             return cluster_energy_forces(c, forces);
         }},
        {"so2w_cluster_energy",
         [](std::span<const double, 27> c) {
             double e = 0;
             checked(so2w_cluster_energy(c.data(), &e));
             return e;
         }},
        {"so2w_cluster_energy_forces",
         [](std::span<const double, 27> c) {
             double e = 0;
             std::array<double, 27> forces{};
             checked(so2w_cluster_energy_forces(c.data(), &e, forces.data()));
             return e;
         }},
    };
    for (const Total& total : totals) {
        std::size_t failures = 0;
        for (std::size_t k = 0; k < compared; ++k) {
            // The expected total comes from the block evaluator's record, so a different order of
            // summation in an entry point can show up in the last bits.
            const double expected = record_total_energy(record(k));
            const double energy = total.energy(cluster(k));
            if (std::bit_cast<std::uint64_t>(energy) != std::bit_cast<std::uint64_t>(expected) && failures++ < 10)
                ADD_FAILURE() << total.name << ", configuration " << k + 1 << ": " << energy << " against " << expected;
        }
        EXPECT_EQ(failures, 0u) << total.name;
    }
}

// The batch energies and forces, through C++ and C, on one thread and on
// several, are those of cluster_energy_forces for each geometry.
TEST_F(ResultsBits, BatchForcesAreThoseOfOneConfigurationAtATime)
{
    // The reference for this test is computed here, one geometry at a time, because the records
    // hold no forces.
    std::vector<double> energies(compared), forces(compared * cluster_values);
    for (std::size_t k = 0; k < compared; ++k)
        energies[k] = cluster_energy_forces(cluster(k), std::span<double, 27>(&forces[k * cluster_values], 27));

    struct Batch {
        const char* name;
        std::function<void(std::vector<double>&, std::vector<double>&)> evaluate;
    };
    const Batch batches[] = {
        {"cluster_energy_forces_batch", [](auto& e, auto& f) { cluster_energy_forces_batch(clusters_, e, f); }},
        {"cluster_energy_forces_batch on one thread",
         [](auto& e, auto& f) { cluster_energy_forces_batch(clusters_, e, f, 1); }},
        {"cluster_energy_forces_batch on three threads",
         [](auto& e, auto& f) { cluster_energy_forces_batch(clusters_, e, f, 3); }},
        {"so2w_cluster_energy_forces_batch",
         [](auto& e, auto& f) {
             // The C function is given the number of geometries, not of doubles: 1000 here, for
             // 27,000 coordinates and as many forces.
             checked(so2w_cluster_energy_forces_batch(compared, clusters_.data(), e.data(), f.data()));
         }},
    };
    for (const Batch& batch : batches) {
        // Fresh zeroed buffers for each variant, so results left by the previous one cannot pass
        // for its own.
        std::vector<double> batch_energies(compared), batch_forces(compared * cluster_values);
        batch.evaluate(batch_energies, batch_forces);
        std::size_t failures = 0;
        for (std::size_t k = 0; k < compared; ++k) {
            // memcmp compares the bytes of the doubles, as bit_cast does elsewhere. Energies and
            // forces share one failure count, so ten messages cover both.
            if (std::memcmp(&batch_energies[k], &energies[k], sizeof(double)) != 0 && failures++ < 10)
                ADD_FAILURE() << batch.name << ", configuration " << k + 1 << " energy: " << batch_energies[k]
                              << " against " << energies[k];
            for (std::size_t i = 0; i < cluster_values; ++i)
                if (std::memcmp(&batch_forces[k * cluster_values + i], &forces[k * cluster_values + i],
                                sizeof(double)) != 0 &&
                    failures++ < 10)
                    ADD_FAILURE() << batch.name << ", configuration " << k + 1 << " force " << i << ": "
                                  << batch_forces[k * cluster_values + i] << " against "
                                  << forces[k * cluster_values + i];
        }
        EXPECT_EQ(failures, 0u) << batch.name;
    }
}

// The Fortran module's check program, given the results file, compares every
// entry point it calls with its records bit for bit.
TEST_F(ResultsBits, FortranModuleGivesTheResultsFile)
{
#ifdef SO2W_FORTRAN_MODULE_CHECK
    const testing::ProgramResult result =
        testing::run_program(SO2W_FORTRAN_MODULE_CHECK,
                             {weights_.string(), (run_ / "min-02.xyz").string(), (run_ / "fort.100").string()}, run_);
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    // The check must also be silent: any text on standard error fails the test even when the exit
    // status is 0.
    EXPECT_EQ(result.standard_error, "");
#else
    GTEST_SKIP() << "built without the Fortran module";
#endif
}

}  // namespace
}  // namespace so2w
