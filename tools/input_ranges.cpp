/*
 * Runs over the stored configurations, computes the inputs a network would receive for each, and
 * keeps the smallest and largest finite value of every input. The network's name selects both the
 * geometry (monomer, the two dimers or the whole cluster) and the function that turns it into
 * inputs. The extremes are widened once, after the last configuration. Output ranges are constants
 * chosen by name.
 */
#include "input_ranges.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>

#include "dipole_terms.hpp"
#include "energy_terms.hpp"
#include "fi_SO2.hpp"
#include "fi_SO3H2.hpp"
#include "fi_SO4H4.hpp"

namespace so2w {

namespace {

// Ranges start inverted, so the first finite value sets both ends; one still inverted at the end
// marks an input that got no finite value.
class RangeAccumulator {
public:
    explicit RangeAccumulator(std::size_t inputs)
        : ranges_(inputs, {std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest()})
    {
    }

    // Reads one value per range, so the pointer must have at least that many doubles behind it.
    void add(const double* values)
    {
        for (std::size_t i = 0; i < ranges_.size(); ++i) {
            if (!std::isfinite(values[i])) continue;
            ranges_[i].min = std::min(ranges_[i].min, values[i]);
            ranges_[i].max = std::max(ranges_[i].max, values[i]);
        }
    }

    std::vector<InputRange> widened() const
    {
        std::vector<InputRange> result = ranges_;
        for (InputRange& range : result) {
            if (range.min > range.max) range = {0.0, 1.0};
            // The floor gives a constant input some width: 0.5 throughout becomes [0.499, 0.501].
            // The fallback {0, 1} becomes [-0.1, 1.1].
            const double margin = std::max(0.1 * (range.max - range.min), 1e-3);
            range = {range.min - margin, range.max + margin};
        }
        return result;
    }

private:
    std::vector<InputRange> ranges_;
};

}  // namespace

std::vector<InputRange> input_ranges(const NetworkLimits& limits, int k, const ConfigurationStore& store)
{
    const std::string_view name = limits.name;
    // k counts from 1 and matters only to the dipole networks, whose input arrays hold one run of
    // values per k.
    const auto column = static_cast<std::size_t>(k - 1);
    RangeAccumulator accumulator(static_cast<std::size_t>(limits.term_inputs));
    for (std::size_t c = 0; c < store.size(); ++c) {
        if (name == "net1") {
            std::array<double, 3> v{}, p{};
            so2_distance_variables(store.monomer(c), v);
            fi_so2(v, p);
            accumulator.add(p.data());
        } else if (name == "net2") {
            for (const auto& dimer : {store.dimer_a(c), store.dimer_b(c)}) {
                std::array<double, 15> v{};
                std::array<double, 58> p{};
                so3h2_distance_variables(dimer, v);
                fi_so3h2(v, p);
                accumulator.add(p.data());
            }
        } else if (name == "net3") {
            std::array<double, 36> v{};
            std::array<double, 727> p{};
            so4h4_distance_variables(store.cluster(c), v);
            fi_so4h4(v, p);
            accumulator.add(p.data());
        } else if (name == "net_dms1") {
            std::array<double, 10> input{};
            so2_dipole_inputs(store.monomer(c), input);
            accumulator.add(&input[5 * column]);
        } else if (name == "net_dms2") {
            for (const auto& dimer : {store.dimer_a(c), store.dimer_b(c)}) {
                std::array<double, 57> input{};
                so3h2_dipole_inputs(dimer, input);
                // The 57 values form three runs of 19, so k = 2 starts at index 19.
                accumulator.add(&input[19 * column]);
            }
        } else if (name == "net_dms3") {
            std::array<double, 129> input{};
            so4h4_dipole_inputs(store.cluster(c), input);
            accumulator.add(&input[43 * column]);
        }
    }
    return accumulator.widened();
}

InputRange typical_output_range(const NetworkLimits& limits)
{
    const std::string_view name = limits.name;
    if (name == "net1") return {-0.05, 0.05};
    if (name == "net2") return {-10.0, 10.0};  // the two-body term divides by 1000
    if (name == "net3") return {-2.0, 2.0};
    if (name == "net_dms1") return {-1.0, 1.0};
    if (name == "net_dms2") return {-0.3, 0.3};
    // Reached by net_dms3 and by any name not listed above.
    return {-0.05, 0.05};
}

}  // namespace so2w
