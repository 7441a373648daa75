#include "error_bounds.hpp"

#include <cmath>
#include <vector>

namespace so2w::testing {

BoundedValue network_error_bound(const NetworkSet& set, int k, std::span<const double> x,
                                 std::span<const double> input_error)
{
    const Network& net = set.network(k);
    // Node values and their errors by position; bias slots are exact.
    thread_local std::vector<double> y;
    thread_local std::vector<double> error;
    y.resize(static_cast<std::size_t>(set.limits.max_nodes));
    error.assign(y.size(), 0.0);
    forward_network(set, k, x.data(), y.data());
    const double u = unit_roundoff;

    const int inputs = net.nl[0];
    for (int i = 1; i <= inputs; ++i) {
        const double range = net.input_max(i) - net.input_min(i);
        const auto at = static_cast<std::size_t>(i - 1);
        error[at] = 2.0 / std::fabs(range) * input_error[at] + 4.0 * u * (std::fabs(y[at]) + 1.0);
    }

    int p = inputs + 1;
    double output_sum = 0.0;
    double output_sum_error = 0.0;
    for (int l = 1; l <= net.nhid + 1; ++l) {
        const int n = net.nl[l - 1] + 1;
        const double gamma = n * u / (1.0 - n * u);
        for (int node = 0; node < net.nl[l]; ++node) {
            ++p;
            const double* const w = &net.w[static_cast<std::size_t>(net.first_weight(p) - 1)];
            const auto first = static_cast<std::size_t>(net.first_value(p) - 1);
            const double* const value = &y[first];
            const double* const value_error = &error[first];
            double magnitude = 0.0;
            double propagated = 0.0;
            double sum = 0.0;
            for (int t = 0; t < n; ++t) {
                magnitude += std::fabs(w[t] * value[t]);
                propagated += std::fabs(w[t]) * value_error[t];
                sum += w[t] * value[t];
            }
            const double sum_error = gamma * magnitude + propagated;
            const auto at = static_cast<std::size_t>(p - 1);
            if (p < net.ny) {
                error[at] = sum_error + 4.0 * u * std::fabs(y[at]);
            } else {
                output_sum = sum;
                output_sum_error = sum_error;
            }
        }
        ++p;
    }

    // ((1 + s) * 0.5) * (b - a) + a
    const double a = net.input_min(inputs + 1);
    const double b = net.input_max(inputs + 1);
    const double scaled = std::fabs((1.0 + output_sum) * 0.5 * (b - a));
    return {y[static_cast<std::size_t>(net.ny - 1)],
            std::fabs(b - a) * 0.5 * output_sum_error + 4.0 * u * (scaled + std::fabs(a) + std::fabs(b - a))};
}

}  // namespace so2w::testing
