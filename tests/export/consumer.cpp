// A C++ program built against the installed package: it writes the results
// records of a configuration file to standard output, which must be the
// program's results file character for character, and checks that the total
// energy with forces gives the sum of each record's energies.
//
//   consumer WEIGHTS_DIRECTORY CONFIGURATION_FILE

#include <so2w/so2w.hpp>

#include <array>
#include <cmath>
#include <cstdio>
#include <exception>
#include <span>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: consumer WEIGHTS_DIRECTORY CONFIGURATION_FILE\n");
        return 2;
    }
    try {
        so2w::set_parameter_root(argv[1]);
        const std::vector<double> clusters = so2w::read_cluster_geometries(argv[2]);
        const std::size_t count = clusters.size() / so2w::cluster_values;
        if (count == 0) return 0;
        std::vector<double> records(count * so2w::record_values);
        so2w::evaluate_batch(clusters, records);
        const std::string text = so2w::format_results(records);
        std::fwrite(text.data(), 1, text.size(), stdout);
        for (std::size_t k = 0; k < count; ++k) {
            const std::span<const double, 27> cluster(&clusters[k * so2w::cluster_values], so2w::cluster_values);
            std::array<double, 27> forces{};
            const double energy = so2w::cluster_energy_forces(cluster, forces);
            const double* record = &records[k * so2w::record_values];
            const double sum = (record[0] + record[1]) + record[2];
            const double scale = std::abs(record[0]) + std::abs(record[1]) + std::abs(record[2]);
            if (!(std::abs(energy - sum) <= 1e-12 * scale)) {
                std::fprintf(stderr, "consumer: configuration %zu: total energy %.17g, record energies %.17g\n", k + 1,
                             energy, sum);
                return 1;
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "consumer: %s\n", error.what());
        return 1;
    }
    return 0;
}
