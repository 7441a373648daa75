/*
 * Walks a packed array of cluster geometries one configuration at a time on the calling thread.
 * Each slice of 27 coordinates yields its two dimer geometries, and all three go to
 * evaluate_configuration, whose record is copied to the slot of the same index. The size check
 * comes first, so a mismatch throws before any record is written.
 */
#include "batch.hpp"

#include <algorithm>
#include <array>

#include "configuration.hpp"
#include "error.hpp"
#include "run_driver.hpp"

namespace so2w {

void evaluate_batch(std::span<const double> clusters, std::span<double> records)
{
    // Both divisions must be exact and give the same count: 54 coordinates need exactly 24 record
    // values. Two empty spans pass and the loop does nothing.
    if (clusters.size() % cluster_values != 0 || records.size() / record_values != clusters.size() / cluster_values ||
        records.size() % record_values != 0)
        throw Error("evaluate_batch: " + std::to_string(clusters.size()) + " coordinates and " +
                    std::to_string(records.size()) + " record values do not describe the same configurations");
    const std::size_t count = clusters.size() / cluster_values;
    for (std::size_t k = 0; k < count; ++k) {
        const std::span<const double, 27> cluster(&clusters[cluster_values * k], cluster_values);
        const std::array<double, 18> dimer_a = dimer_geometry(cluster, dimer_a_atoms);
        const std::array<double, 18> dimer_b = dimer_geometry(cluster, dimer_b_atoms);
        const ResultsRecord record = evaluate_configuration(cluster, dimer_a, dimer_b);
        std::copy(record.begin(), record.end(), &records[record_values * k]);
    }
}

}  // namespace so2w
