// A C++ program built against the installed package: it writes the results
// records of a configuration file to standard output, which must be the
// program's results file character for character, and checks that the total
// energy with forces gives the sum of each record's energies.
//
//   consumer WEIGHTS_DIRECTORY CONFIGURATION_FILE

#include <so2w/configuration.hpp>
#include <so2w/results.hpp>
#include <so2w/so2w.hpp>

#include <array>
#include <cmath>
#include <cstdio>
#include <exception>
#include <span>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: consumer WEIGHTS_DIRECTORY CONFIGURATION_FILE\n");
        return 2;
    }
    try {
        so2w::set_parameter_root(argv[1]);
        const so2w::ConfigurationStore store = so2w::read_configurations(argv[2]);
        const std::size_t count = store.size();
        if (count == 0) return 0;
        std::vector<double> records(count * so2w::record_values);
        so2w::evaluate_batch(std::span<const double>(store.cluster(0).data(), count * so2w::cluster_values), records);
        for (std::size_t k = 0; k < count; ++k) {
            std::array<char, so2w::results_record_length> text{};
            const std::size_t length = so2w::format_record(
                std::span<const double, 12>(&records[k * so2w::record_values], so2w::record_values), text);
            std::fwrite(text.data(), 1, length, stdout);

            std::array<double, 27> forces{};
            const double energy = so2w::cluster_energy_forces(store.cluster(k), forces);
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
