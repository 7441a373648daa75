/*
 * Evaluates a single configuration into a results record, or carries a configuration file through
 * to a results file. The batch path loads the input into a store, then lets
 * evaluate_and_format_in_order fetch clusters from it through one callback and hand finished text
 * to the writer through another.
 */
#include "run_driver.hpp"

#include "batch.hpp"
#include "configuration.hpp"
#include "dms2b_SO3H2.hpp"
#include "dms3b_SO4H4.hpp"
#include "dms_SO2.hpp"
#include "free_format.hpp"
#include "pes2b_SO3H2.hpp"
#include "pes3b_SO4H4.hpp"
#include "pes_SO2.hpp"
#include "results.hpp"

namespace so2w {

ResultsRecord evaluate_configuration(std::span<const double, 27> cluster, std::span<const double, 18> dimer_a,
                                     std::span<const double, 18> dimer_b)
{
    // A view of the cluster's first nine values, not a copy; the dimers are used as passed and are
    // not derived from the cluster.
    const std::span<const double, 9> monomer = cluster.first<9>();
    const double one_body = f(monomer);
    const double a = f2b(dimer_a);
    const double b = f2b(dimer_b);
    const double three_body = f3b(cluster);
    std::array<double, 3> one_body_dipole{};
    dms_so2(monomer, one_body_dipole);
    std::array<double, 3> p{};
    std::array<double, 3> q{};
    dms2b_so3h2(dimer_a, p);
    dms2b_so3h2(dimer_b, q);
    std::array<double, 3> three_body_dipole{};
    dms3b_so4h4(cluster, three_body_dipole);
    return results_record(one_body, a, b, three_body, one_body_dipole, p, q, three_body_dipole);
}

std::size_t run_batch(const std::string& configuration_path, const std::string& results_path)
{
    return run_batch(configuration_path, results_path, available_cpus());
}

std::size_t run_batch(const std::string& configuration_path, const std::string& results_path, unsigned threads)
{
    FreeFormatReader reader(configuration_path, configuration_unit);
    const ConfigurationStore store = read_configurations(reader, threads);
    // Constructed after reading, so an exception while reading means the writer never comes into
    // being.
    ResultsWriter writer(results_path);
    // The sets load before the first block is evaluated, so a set that fails
    // to load leaves the results file as it was.
    evaluate_and_format_in_order(
        store.size(), [&store](std::size_t k) { return store.cluster(k); }, threads, default_block_size,
        [&writer](std::span<const double>, std::string_view text) { writer.write_formatted(text); });
    // Reached only when evaluation has not thrown; otherwise the writer is left to its destructor.
    writer.close();
    return store.size();
}

}  // namespace so2w
