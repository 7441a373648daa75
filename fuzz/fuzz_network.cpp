// Fuzzes the parameter-file loader and the evaluation of what it accepts.
//
// Input: byte 0 chooses the network set (byte % 6), so that each set's
// limits are exercised; the rest is the text of one parameter file.
//
// A file either stops with one of the four limit messages followed by the
// file and the network, or is refused with one line naming the file, a line,
// the network and unit 120, or loads as a network that lies within the set's
// limits and that the evaluators can run without reading outside the inputs,
// the node values or the stored parameters. Its output depends only on the
// input, and the evaluation of many inputs at once (NetworkBlock, with every
// kernel level this processor runs) gives, lane by lane, the output of the
// one-input evaluation bit for bit.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "block_kernels.hpp"
#include "block_network.hpp"
#include "error.hpp"
#include "fuzz_support.hpp"
#include "network_sets.hpp"

namespace {

using so2w::fuzz::check;

constexpr std::string_view file_name = "network.1";

void check_within_limits(const so2w::Network& net, const so2w::NetworkLimits& limits)
{
    const std::string set = limits.name;
    check(net.nhid >= 0 && net.nhid <= so2w::max_hidden_layers, set + ": hidden layer count out of range");
    check(net.nl[0] >= 1 && net.nl[0] <= limits.max_inputs && net.nl[0] <= limits.term_inputs,
          set + ": input count out of range");
    long long positions = 1;
    for (int l = 0; l <= net.nhid; ++l) {
        check(net.nl[l] >= 1, set + ": a layer size below 1");
        positions += net.nl[l] + 1LL;
    }
    check(net.nl[net.nhid + 1] == 1, set + ": the output layer is not one node");
    check(net.ny == positions && net.ny <= limits.max_nodes, set + ": ny is not the number of node positions");
    check(net.nw >= 0 && net.nw <= limits.max_weights, set + ": weight count out of range");
}

// The output of the network on input x, with the node value array filled
// with fill beforehand. The arrays have exactly the sizes the callers
// provide, so AddressSanitizer sees any access beyond them.
double output_with(const so2w::NetworkSet& set, const std::vector<double>& x, double fill)
{
    std::vector<double> y(static_cast<std::size_t>(set.limits.max_nodes), fill);
    so2w::forward_network(set, 1, x.data(), y.data());
    return y[static_cast<std::size_t>(set.ny(1) - 1)];
}

bool same_result(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// The term's whole input vector, of which the network reads its first nl(0)
// values: each input at one of a few points of its scaling range, chosen by
// the input and the lane.
std::vector<double> input_vector(const so2w::Network& net, int term_inputs, std::size_t lane)
{
    constexpr std::array<double, 8> fractions = {0.5, 0.1, 0.9, 0.3, 0.7, 0.2, 0.8, 0.6};
    std::vector<double> x(static_cast<std::size_t>(term_inputs), 0.0);
    for (int m = 1; m <= net.nl[0]; ++m) {
        const double fraction = fractions[(static_cast<std::size_t>(m) + lane) % fractions.size()];
        x[static_cast<std::size_t>(m - 1)] = (1.0 - fraction) * net.input_min(m) + fraction * net.input_max(m);
    }
    return x;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const so2w::NetworkLimits& limits = *so2w::all_network_limits[data[0] % so2w::all_network_limits.size()];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    std::optional<so2w::Network> network;
    try {
        network = so2w::parse_network(limits, text, std::string(file_name));
    } catch (const so2w::LimitStop& stop) {
        const std::string message = stop.what();
        const std::string names = " (" + std::string(file_name) + ": network 1 of " + limits.name + ")";
        bool known = false;
        for (const char* limit : {"max_nhid...", "max_ndim...", "max_nw...", "max_ny..."})
            known = known || message == limit + names;
        check(known, "unexpected limit message: " + message);
        return 0;
    } catch (const so2w::Error& error) {
        so2w::fuzz::check_read_error_message(error.what(), file_name, so2w::parameter_unit,
                                             so2w::fuzz::line_count(text));
        return 0;
    }

    check_within_limits(*network, limits);
    so2w::NetworkSet set(limits);
    set.networks[0] = *network;
    set.init_flag = 1;

    // A node that read a position not yet computed in this call would make
    // the output depend on what the array held before.
    const std::vector<double> x = input_vector(*network, limits.term_inputs, 0);
    const double output = output_with(set, x, 0.0);
    check(same_result(output, output_with(set, x, 12345.678)),
          std::string(limits.name) + ": the output depends on stale node values");

    // Value i of lane j is inputs[i * lanes + j]; the array holds exactly
    // the nl(0) values per lane that the block reads.
    constexpr std::size_t lanes = so2w::block_lane_multiple;
    const std::size_t input_count = static_cast<std::size_t>(network->nl[0]);
    std::vector<double> inputs(input_count * lanes);
    std::array<double, lanes> expected{};
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        const std::vector<double> lane_input = input_vector(*network, limits.term_inputs, lane);
        for (std::size_t i = 0; i < input_count; ++i) inputs[i * lanes + lane] = lane_input[i];
        expected[lane] = output_with(set, lane_input, 0.0);
    }
    for (const so2w::BlockKernels* const kernels : so2w::available_block_kernels()) {
        so2w::NetworkBlock block(set, 1, lanes, *kernels);
        std::vector<double> outputs(lanes);
        block.evaluate(inputs.data(), outputs.data());
        for (std::size_t lane = 0; lane < lanes; ++lane)
            check(same_result(outputs[lane], expected[lane]),
                  std::string(limits.name) + (network->fully_connected ? " (fully connected)" : "") + ", " +
                      kernels->name + " kernels: lane " + std::to_string(lane) + " of the block gives " +
                      std::to_string(outputs[lane]) + ", not " + std::to_string(expected[lane]));
    }
    return 0;
}
