// A C++ program built against the installed package: it writes the results
// records of a configuration file to standard output, which must be the
// program's results file character for character.
//
//   consumer WEIGHTS_DIRECTORY CONFIGURATION_FILE

#include <so2w/configuration.hpp>
#include <so2w/results.hpp>
#include <so2w/so2w.hpp>

#include <array>
#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: consumer WEIGHTS_DIRECTORY CONFIGURATION_FILE\n");
        return 2;
    }
    try {
        so2w::set_parameter_root(argv[1]);
        const so2w::ConfigurationStore store = so2w::read_configurations(argv[2]);
        for (std::size_t k = 0; k < store.size(); ++k) {
            const so2w::ResultsRecord record =
                so2w::evaluate_configuration(store.cluster(k), store.dimer_a(k), store.dimer_b(k));
            std::array<char, so2w::results_record_length> text{};
            const std::size_t length = so2w::format_record(record, text);
            std::fwrite(text.data(), 1, length, stdout);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "consumer: %s\n", error.what());
        return 1;
    }
    return 0;
}
