// Writes a complete tree of parameter files of RANDOM fully connected
// networks, for tests, the demo and the benchmark. They are not a trained
// surface: their energies and dipoles mean nothing physically.
//
//   make_networks [-s SEED] [-g GEOMETRIES] [SET=L0-L1-...-1 ...] DIRECTORY
//
// SET is one of net1 net2 net3 net_dms1 net_dms2 net_dms3; the default sizes
// are those of the demo. With -g, the input scaling pairs are the ranges of
// the inputs over the geometries of that configuration file (widened a
// little); without it every input is scaled from [0, 1].

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "configuration.hpp"
#include "error.hpp"
#include "input_ranges.hpp"
#include "network.hpp"
#include "network_files.hpp"

namespace {

using so2w::NetworkLimits;

struct Options {
    std::uint64_t seed = 1;
    std::string geometries;
    std::string directory;
    std::map<std::string, std::vector<int>> sizes = {
        {"net1", {3, 20, 20, 1}},      {"net2", {58, 40, 40, 1}},     {"net3", {727, 40, 40, 1}},
        {"net_dms1", {4, 20, 20, 1}}, {"net_dms2", {19, 30, 30, 1}}, {"net_dms3", {43, 40, 40, 1}},
    };
};

// Uniform in [low, high), from the raw generator output, so the files are
// the same with every standard library.
double uniform(std::mt19937_64& random, double low, double high)
{
    const double unit = static_cast<double>(random() >> 11) * 0x1.0p-53;
    return low + (high - low) * unit;
}

std::vector<int> parse_sizes(const std::string& text)
{
    std::vector<int> sizes;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('-', start), text.size());
        int size = 0;
        const auto result = std::from_chars(text.data() + start, text.data() + end, size);
        if (result.ec != std::errc() || result.ptr != text.data() + end || size < 1)
            throw so2w::Error("bad layer sizes '" + text + "'");
        sizes.push_back(size);
        start = end + 1;
    }
    if (sizes.size() < 2 || sizes.size() > 4 || sizes.back() != 1)
        throw so2w::Error("layer sizes '" + text + "' must be 2 to 4 sizes ending in 1");
    return sizes;
}

Options parse_options(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if ((argument == "-s" || argument == "-g") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (argument == "-g") {
                options.geometries = value;
            } else {
                const auto result = std::from_chars(value.data(), value.data() + value.size(), options.seed);
                if (result.ec != std::errc() || result.ptr != value.data() + value.size())
                    throw so2w::Error("bad seed '" + value + "'");
            }
        } else if (const auto equals = argument.find('='); equals != std::string::npos) {
            const std::string set = argument.substr(0, equals);
            if (!options.sizes.contains(set)) throw so2w::Error("unknown network set '" + set + "'");
            options.sizes[set] = parse_sizes(argument.substr(equals + 1));
        } else if (options.directory.empty() && !argument.starts_with("-")) {
            options.directory = argument;
        } else {
            throw so2w::Error("usage: make_networks [-s SEED] [-g GEOMETRIES] [SET=L0-L1-...-1 ...] DIRECTORY");
        }
    }
    if (options.directory.empty())
        throw so2w::Error("usage: make_networks [-s SEED] [-g GEOMETRIES] [SET=L0-L1-...-1 ...] DIRECTORY");
    return options;
}

// The text of one parameter file: a fully connected network in which every
// node reads the whole previous layer and its bias slot.
std::string network_file(const std::vector<int>& sizes, const std::vector<so2w::InputRange>& inputs,
                         so2w::InputRange output, std::mt19937_64& random)
{
    using so2w::shortest_text;
    so2w::NetworkFile file{std::vector<int>(sizes.begin(), sizes.end() - 1), so2w::fully_connected_weights(sizes), {},
                           so2w::fully_connected_nodes(sizes), {}};
    for (int m = 0; m < sizes[0]; ++m)
        file.scaling.push_back({shortest_text(inputs[m].min), shortest_text(inputs[m].max)});
    file.scaling.push_back({shortest_text(output.min), shortest_text(output.max)});
    for (std::size_t l = 1; l < sizes.size(); ++l) {
        const double bound = 1.5 / std::sqrt(static_cast<double>(sizes[l - 1] + 1));
        for (int i = 0; i < sizes[l] * (sizes[l - 1] + 1); ++i)
            file.weights.push_back(shortest_text(uniform(random, -bound, bound)));
    }
    return so2w::network_file_text(file);
}

void write_file(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary);
    file << text;
    file.close();
    if (!file) throw so2w::Error(path.string() + ": cannot write file");
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const Options options = parse_options(argc, argv);
        const so2w::ConfigurationStore geometries = options.geometries.empty()
                                                        ? so2w::ConfigurationStore{}
                                                        : so2w::read_configurations(options.geometries);
        std::mt19937_64 random(options.seed);
        const std::string root = (std::filesystem::path(options.directory) / "").string();
        for (const NetworkLimits* limits : so2w::all_network_limits) {
            const std::vector<int>& sizes = options.sizes.at(limits->name);
            if (sizes[0] > limits->term_inputs)
                throw so2w::Error(std::string(limits->name) + " takes at most " + std::to_string(limits->term_inputs) +
                                  " inputs");
            for (int k = 1; k <= limits->networks; ++k) {
                const auto inputs = geometries.size() == 0 ? std::vector<so2w::InputRange>(sizes[0], {0.0, 1.0})
                                                           : so2w::input_ranges(*limits, k, geometries);
                const so2w::InputRange output = so2w::typical_output_range(*limits);
                write_file(so2w::parameter_file_name(*limits, k, root), network_file(sizes, inputs, output, random));
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_networks: %s\n", error.what());
        return 1;
    }
    return 0;
}
