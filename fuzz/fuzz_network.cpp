// Fuzzes the parameter-file loader and the evaluation of what it accepts.
//
// Input: byte 0 chooses the network set (byte % 6), so that each set's
// limits are exercised; the rest is the text of one parameter file.
//
// A file either stops with one of the four limit messages, or is refused
// with one line naming the file, a line, the network and unit 120, or loads
// as a network that lies within the set's limits and that the evaluator can
// run without reading outside its input vector, its node value array or the
// stored parameters, and whose output depends only on the input.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "fuzz_support.hpp"
#include "network.hpp"

// The BLAS dot product, compiled here with the sanitizers so that every
// value the evaluator hands to it is checked to lie in bounds (the BLAS
// library itself is not instrumented). It takes the place of the library's
// ddot_ in this executable.
extern "C" double ddot_(const int* n, const double* x, const int* incx, const double* y, const int* incy)
{
    double sum = 0.0;
    for (int i = 0; i < *n; ++i) sum += x[i * *incx] * y[i * *incy];
    return sum;
}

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
        const std::string_view message = stop.what();
        check(message == "max_nhid..." || message == "max_ndim..." || message == "max_nw..." || message == "max_ny...",
              "unexpected limit message: " + std::string(message));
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

    // Inputs in the middle of their scaling ranges; the term's whole input
    // vector, of which the network reads its first nl(0) values.
    std::vector<double> x(static_cast<std::size_t>(limits.term_inputs), 0.0);
    for (int m = 1; m <= network->nl[0]; ++m)
        x[static_cast<std::size_t>(m - 1)] = 0.5 * network->input_min(m) + 0.5 * network->input_max(m);

    // A node that read a position not yet computed in this call would make
    // the output depend on what the array held before.
    const double first = output_with(set, x, 0.0);
    const double second = output_with(set, x, 12345.678);
    check(std::memcmp(&first, &second, sizeof first) == 0 || (std::isnan(first) && std::isnan(second)),
          std::string(limits.name) + ": the output depends on stale node values");
    return 0;
}
