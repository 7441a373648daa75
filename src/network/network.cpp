#include "network.hpp"

#include <cmath>
#include <new>
#include <string_view>

#include "error.hpp"
#include "free_format.hpp"
#include "layer_math.hpp"

namespace so2w {

namespace {

// Reads parameter-file groups of one network and reports problems with the
// file, the line and the network.
class NetworkReader {
public:
    NetworkReader(FreeFormatReader& reader, const NetworkLimits& limits, int k)
        : reader_(reader), limits_(limits), k_(k)
    {
    }

    int integer()
    {
        int value = 0;
        reader_.read_integers(std::span<int>(&value, 1));
        return value;
    }

    void integers(std::span<int> values) { reader_.read_integers(values); }
    void reals(std::span<double> values) { reader_.read_reals(values, NonFinite::rejected); }

    // Line of the last value read.
    std::size_t line() const { return reader_.line(); }

    [[noreturn]] void refuse(const std::string& cause) const { refuse(cause, reader_.line()); }
    // Refuses a value read earlier, on the given line.
    [[noreturn]] void refuse(const std::string& cause, std::size_t line) const
    {
        throw ParameterError(reader_.file_name() + ":" + std::to_string(line) + ": " + network() + ": " + cause +
                             " (unit " + std::to_string(reader_.unit()) + ")");
    }

    // Stops on a fixed limit of the set. The limit's line comes first and
    // unchanged, so that what matches it still does; the file and the
    // network follow in parentheses.
    [[noreturn]] void stop(const char* limit) const
    {
        throw LimitStop(std::string(limit) + " (" + reader_.file_name() + ": " + network() + ")");
    }

private:
    std::string network() const { return "network " + std::to_string(k_) + " of " + limits_.name; }

    FreeFormatReader& reader_;
    const NetworkLimits& limits_;
    int k_;
};

// True when the run of n positions starting at first lies within [low, high].
bool run_within(long long first, long long n, long long low, long long high)
{
    return first >= low && first + n - 1 <= high;
}

// Whether the node records describe fully connected layers whose weights
// form one matrix each; fills net.layer_weights when they do.
bool detect_fully_connected(Network& net)
{
    const LayerStarts start = layer_starts(net);
    for (int l = 1; l <= net.nhid + 1; ++l) {
        const int n = net.nl[l - 1] + 1;
        const int nodes = net.nl[l];
        const int first_node = start[static_cast<std::size_t>(l)];
        const int first = net.first_weight(first_node);
        const int stride = nodes > 1 ? net.first_weight(first_node + 1) - first : n;
        if (stride < n) return false;
        for (int node = 0; node < nodes; ++node) {
            const int position = first_node + node;
            if (net.first_value(position) != start[static_cast<std::size_t>(l - 1)] ||
                net.first_weight(position) != first + node * stride)
                return false;
        }
        net.layer_weights[static_cast<std::size_t>(l - 1)] = {first, stride};
    }
    return true;
}

// The transposed copy of each layer of a fully connected network with more
// than one node; a layer of one node is read from its run.
void transpose_layers(Network& net)
{
    std::size_t size = 0;
    for (int l = 1; l <= net.nhid + 1; ++l) {
        if (net.nl[l] == 1) continue;
        const std::size_t nodes = static_cast<std::size_t>(net.nl[l]);
        const std::size_t row_length =
            (nodes + transposed_row_multiple - 1) / transposed_row_multiple * transposed_row_multiple;
        net.transposed_layers[static_cast<std::size_t>(l - 1)] = {size, row_length};
        size += row_length * static_cast<std::size_t>(net.nl[l - 1] + 1);
    }
    net.transposed_weights.assign(size, 0.0);
    for (int l = 1; l <= net.nhid + 1; ++l) {
        if (net.nl[l] == 1) continue;
        const LayerWeights& weights = net.layer_weights[static_cast<std::size_t>(l - 1)];
        const TransposedLayer& transposed = net.transposed_layers[static_cast<std::size_t>(l - 1)];
        for (int node = 0; node < net.nl[l]; ++node)
            for (int k = 0; k <= net.nl[l - 1]; ++k)
                net.transposed_weights[transposed.first + static_cast<std::size_t>(k) * transposed.row_length +
                                       static_cast<std::size_t>(node)] =
                    net.w[static_cast<std::size_t>(weights.first - 1 + node * weights.stride + k)];
    }
}

Network read_network(FreeFormatReader& file, const NetworkLimits& limits, int k)
{
    NetworkReader reader(file, limits, k);
    Network net;

    net.nhid = reader.integer();
    if (net.nhid > max_hidden_layers) reader.stop("max_nhid...");
    if (net.nhid < 0) reader.refuse("hidden layer count " + std::to_string(net.nhid) + " is negative");

    // Counted wide: a huge layer size must reach its limit check, not overflow.
    long long positions = 0;
    std::array<std::size_t, max_hidden_layers + 1> size_lines{};  // where each layer size stands
    for (int l = 0; l <= net.nhid; ++l) {
        net.nl[l] = reader.integer();
        size_lines[static_cast<std::size_t>(l)] = reader.line();
        positions += static_cast<long long>(net.nl[l]) + 1;
    }
    if (net.nl[0] > limits.max_inputs) reader.stop("max_ndim...");
    for (int l = 0; l <= net.nhid; ++l)
        if (net.nl[l] < 1)
            reader.refuse("layer " + std::to_string(l) + " has size " + std::to_string(net.nl[l]),
                          size_lines[static_cast<std::size_t>(l)]);
    if (net.nl[0] > limits.term_inputs)
        reader.refuse(std::to_string(net.nl[0]) + " inputs declared; the term provides " +
                          std::to_string(limits.term_inputs),
                      size_lines[0]);
    net.nl[net.nhid + 1] = 1;
    positions += 1;

    net.nw = reader.integer();
    if (net.nw > limits.max_weights) reader.stop("max_nw...");
    if (net.nw < 0) reader.refuse("weight count " + std::to_string(net.nw) + " is negative");

    const int inputs = net.nl[0];
    net.minmax.assign(2 * static_cast<std::size_t>(limits.max_inputs + 1), 0.0);
    for (int m = 1; m <= inputs + 1; ++m) {
        reader.reals(std::span<double>(&net.minmax[2 * static_cast<std::size_t>(m - 1)], 2));
        if (m <= inputs && net.input_min(m) == net.input_max(m))
            reader.refuse("the scaling pair of input " + std::to_string(m) + " has minimum equal to maximum");
    }

    // The output stands at the last position: a network with more positions
    // than the set holds stops before its node records are read, so that a
    // huge layer size is named as such, not by a record it lacks.
    if (positions > limits.max_nodes) reader.stop("max_ny...");

    net.idyf.assign(2 * static_cast<std::size_t>(limits.max_nodes), 0);
    net.idwf.assign(2 * static_cast<std::size_t>(limits.max_nodes), 0);
    int p = inputs + 1;
    for (int l = 1; l <= net.nhid + 1; ++l) {
        const int n = net.nl[l - 1] + 1;
        for (int node = 0; node < net.nl[l]; ++node) {
            ++p;
            std::array<int, 4> record{};
            reader.integers(record);
            const std::size_t slot = 2 * static_cast<std::size_t>(p - 1);
            net.idyf[slot] = record[0];
            net.idyf[slot + 1] = record[1];
            net.idwf[slot] = record[2];
            net.idwf[slot + 1] = record[3];
            if (!run_within(record[0], n, 1, p - 1))
                reader.refuse("node " + std::to_string(p) + " reads " + std::to_string(n) + " values from position " +
                              std::to_string(record[0]) + ", outside the positions 1 to " + std::to_string(p - 1) +
                              " below it");
            if (!run_within(record[2], n, 1, net.nw))
                reader.refuse("node " + std::to_string(p) + " reads " + std::to_string(n) + " weights from index " +
                              std::to_string(record[2]) + ", outside the weights 1 to " + std::to_string(net.nw));
        }
        ++p;  // the layer's bias slot
    }
    net.ny = static_cast<int>(positions);

    net.w.assign(static_cast<std::size_t>(limits.max_weights), 0.0);
    for (int i = 0; i < net.nw; ++i) reader.reals(std::span<double>(&net.w[static_cast<std::size_t>(i)], 1));
    prepare_for_evaluation(net);
    return net;
}

// read_network with a failure to get memory named as a failure to read
// the file, at the line being read.
Network read_network_or_fail(FreeFormatReader& reader, const NetworkLimits& limits, int k)
{
    try {
        return read_network(reader, limits, k);
    } catch (const std::bad_alloc&) {
        reader.fail("out of memory");
    }
}

// The value of a node of layer l from the run of values it reads and its
// run of weights: the sum from +0.0 in increasing order, activated below
// the output.
double node_value(const Network& net, int l, const double* values, const double* weights)
{
    double s = 0.0;
    for (int j = 0; j <= net.nl[l - 1]; ++j) s = with_term(s, values[j], weights[j]);
    return l <= net.nhid ? activation<DoubleMath>(s) : s;
}

}  // namespace

void prepare_for_evaluation(Network& net)
{
    net.input_minimum.clear();
    net.input_range.clear();
    net.input_slopes.clear();
    for (int i = 1; i <= net.nl[0]; ++i) {
        net.input_minimum.push_back(net.input_min(i));
        net.input_range.push_back(net.input_max(i) - net.input_min(i));
        net.input_slopes.push_back(input_slope(net.input_min(i), net.input_max(i)));
    }
    net.fully_connected = detect_fully_connected(net);
    net.transposed_weights.clear();
    if (net.fully_connected) transpose_layers(net);
}

std::string parameter_file_name(const NetworkLimits& limits, int k, const std::string& root)
{
    return root + limits.file_stem + std::to_string(k);
}

Network parse_network(const NetworkLimits& limits, std::string_view text, const std::string& file_name)
{
    FreeFormatReader reader(text, file_name, parameter_unit);
    return read_network_or_fail(reader, limits, 1);
}

void load_network_set(NetworkSet& set, const std::string& root)
{
    std::array<Network, 3> networks{};
    for (int k = 1; k <= set.limits.networks; ++k) {
        // Each file is closed before the next is opened.
        FreeFormatReader reader(parameter_file_name(set.limits, k, root), parameter_unit);
        Sha256 file_hash;
        reader.observe_input([&file_hash](std::string_view block) { file_hash.add(block); });
        Network& network = networks[static_cast<std::size_t>(k - 1)];
        network = read_network_or_fail(reader, set.limits, k);
        // What follows the last value is part of the file too.
        reader.read_to_end();
        network.file_digest = file_hash.finish();
    }
    set.networks = std::move(networks);
    set.init_flag.store(1, std::memory_order_release);
}

LayerStarts layer_starts(const Network& net)
{
    LayerStarts start{};
    start[0] = 1;
    for (int l = 1; l <= net.nhid + 1; ++l)
        start[static_cast<std::size_t>(l)] = start[static_cast<std::size_t>(l - 1)] + net.nl[static_cast<std::size_t>(l - 1)] + 1;
    return start;
}

void forward_network(const NetworkSet& set, int k, const double* x, double* y, const NetworkLayerKernels& kernels)
{
    const Network& net = set.network(k);
    const int inputs = net.nl[0];
    const LayerStarts start = layer_starts(net);

    for (int l = 0; l <= net.nhid; ++l) y[start[static_cast<std::size_t>(l + 1)] - 2] = 1.0;

    kernels.scale_inputs(static_cast<std::size_t>(inputs), x, net.input_minimum.data(), net.input_range.data(), y);

    if (net.fully_connected) {
        for (int l = 1; l <= net.nhid + 1; ++l) {
            double* out = &y[start[static_cast<std::size_t>(l)] - 1];
            if (net.nl[l] == 1) {
                *out = node_value(net, l, &y[start[static_cast<std::size_t>(l - 1)] - 1],
                                  &net.w[static_cast<std::size_t>(net.layer_weights[static_cast<std::size_t>(l - 1)].first - 1)]);
                continue;
            }
            const TransposedLayer& weights = net.transposed_layers[static_cast<std::size_t>(l - 1)];
            kernels.layer(static_cast<std::size_t>(net.nl[l]), static_cast<std::size_t>(net.nl[l - 1] + 1),
                          &y[start[static_cast<std::size_t>(l - 1)] - 1], &net.transposed_weights[weights.first],
                          weights.row_length, l <= net.nhid, out);
        }
    } else {
        int p = inputs + 1;
        for (int l = 1; l <= net.nhid + 1; ++l) {
            for (int node = 0; node < net.nl[l]; ++node) {
                ++p;
                y[p - 1] = node_value(net, l, &y[net.first_value(p) - 1],
                                      &net.w[static_cast<std::size_t>(net.first_weight(p) - 1)]);
            }
            ++p;
        }
    }

    const double minimum = net.input_min(inputs + 1);
    const double maximum = net.input_max(inputs + 1);
    y[net.ny - 1] = mapped_output(y[net.ny - 1], minimum, maximum - minimum);
}

}  // namespace so2w
