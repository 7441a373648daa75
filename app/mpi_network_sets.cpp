#include "mpi_network_sets.hpp"

#include <mpi.h>

#include <array>
#include <climits>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "error.hpp"
#include "network.hpp"
#include "network_sets.hpp"

namespace so2w {

namespace {

// The int count MPI takes for n values.
int mpi_count(std::size_t n)
{
    if (n > static_cast<std::size_t>(INT_MAX))
        throw Error("the packed network sets hold " + std::to_string(n) + " values, more than one broadcast sends");
    return static_cast<int>(n);
}

// One network: its counts, whether it is fully connected and its layers
// (derived when the file was read, sent so that no rank derives them
// again), the lengths of its four arrays, then the arrays themselves, the
// node records among the integers, the scaling pairs and weights among the
// reals.
void pack_network(const Network& net, PackedNetworkSets& packed)
{
    std::vector<int>& integers = packed.integers;
    integers.push_back(net.nhid);
    integers.insert(integers.end(), net.nl.begin(), net.nl.end());
    integers.push_back(net.nw);
    integers.push_back(net.ny);
    integers.push_back(net.fully_connected ? 1 : 0);
    for (const LayerWeights& layer : net.layer_weights) {
        integers.push_back(layer.first);
        integers.push_back(layer.stride);
    }
    for (const std::size_t length : {net.idyf.size(), net.idwf.size(), net.minmax.size(), net.w.size()})
        integers.push_back(mpi_count(length));
    integers.insert(integers.end(), net.idyf.begin(), net.idyf.end());
    integers.insert(integers.end(), net.idwf.begin(), net.idwf.end());
    packed.reals.insert(packed.reals.end(), net.minmax.begin(), net.minmax.end());
    packed.reals.insert(packed.reals.end(), net.w.begin(), net.w.end());
}

// Takes the values of packed arrays from the front, in the order in which
// they were packed.
class PackedReader {
public:
    explicit PackedReader(const PackedNetworkSets& packed) : packed_(packed) {}

    int integer() { return integers(1)[0]; }

    // A length packed as an integer.
    std::size_t length()
    {
        const int value = integer();
        if (value < 0) throw Error("the network sets received from rank 0 hold a negative length");
        return static_cast<std::size_t>(value);
    }

    std::span<const int> integers(std::size_t n) { return take(packed_.integers, next_integer_, n); }
    std::span<const double> reals(std::size_t n) { return take(packed_.reals, next_real_, n); }

    bool at_end() const { return next_integer_ == packed_.integers.size() && next_real_ == packed_.reals.size(); }

private:
    template <typename Value>
    static std::span<const Value> take(const std::vector<Value>& values, std::size_t& next, std::size_t n)
    {
        if (n > values.size() - next) throw Error("the network sets received from rank 0 end early");
        const std::span<const Value> taken(values.data() + next, n);
        next += n;
        return taken;
    }

    const PackedNetworkSets& packed_;
    std::size_t next_integer_ = 0;
    std::size_t next_real_ = 0;
};

// One network, read back in the order pack_network wrote it.
Network unpack_network(PackedReader& reader)
{
    Network net;
    net.nhid = reader.integer();
    for (int& size : net.nl) size = reader.integer();
    net.nw = reader.integer();
    net.ny = reader.integer();
    net.fully_connected = reader.integer() != 0;
    for (LayerWeights& layer : net.layer_weights) {
        layer.first = reader.integer();
        layer.stride = reader.integer();
    }
    const std::size_t idyf_length = reader.length();
    const std::size_t idwf_length = reader.length();
    const std::size_t minmax_length = reader.length();
    const std::size_t w_length = reader.length();
    const auto assign = [](auto& array, const auto values) { array.assign(values.begin(), values.end()); };
    assign(net.idyf, reader.integers(idyf_length));
    assign(net.idwf, reader.integers(idwf_length));
    assign(net.minmax, reader.reals(minmax_length));
    assign(net.w, reader.reals(w_length));
    prepare_for_evaluation(net);
    return net;
}

}  // namespace

PackedNetworkSets pack_network_sets()
{
    PackedNetworkSets packed;
    for (const NetworkSet* set : all_network_sets) {
        const bool loaded = set->loaded();
        packed.integers.push_back(loaded ? 1 : 0);
        if (!loaded) continue;
        for (int k = 1; k <= set->limits.networks; ++k) pack_network(set->network(k), packed);
    }
    mpi_count(packed.integers.size());
    mpi_count(packed.reals.size());
    return packed;
}

void broadcast_network_sets(PackedNetworkSets& packed, int rank)
{
    std::array<unsigned long long, 2> lengths = {packed.integers.size(), packed.reals.size()};
    MPI_Bcast(lengths.data(), static_cast<int>(lengths.size()), MPI_UNSIGNED_LONG_LONG, 0, MPI_COMM_WORLD);
    if (rank != 0) {
        packed.integers.assign(lengths[0], 0);
        packed.reals.assign(lengths[1], 0.0);
    }
    // pack_network_sets has checked that both lengths fit an int.
    MPI_Bcast(packed.integers.data(), static_cast<int>(lengths[0]), MPI_INT, 0, MPI_COMM_WORLD);
    MPI_Bcast(packed.reals.data(), static_cast<int>(lengths[1]), MPI_DOUBLE, 0, MPI_COMM_WORLD);
}

void install_network_sets(const PackedNetworkSets& packed)
{
    // Every set is read back before any is installed, so that packed arrays
    // that do not fit install nothing.
    PackedReader reader(packed);
    std::array<std::optional<std::array<Network, 3>>, all_network_sets.size()> received;
    for (std::size_t s = 0; s < all_network_sets.size(); ++s) {
        if (reader.integer() == 0) continue;
        std::array<Network, 3>& networks = received[s].emplace();
        for (int k = 1; k <= all_network_sets[s]->limits.networks; ++k)
            networks[static_cast<std::size_t>(k - 1)] = unpack_network(reader);
    }
    if (!reader.at_end()) throw Error("the network sets received from rank 0 hold more than six sets");

    for (std::size_t s = 0; s < all_network_sets.size(); ++s) {
        if (!received[s]) continue;
        NetworkSet& set = *all_network_sets[s];
        set.networks = std::move(*received[s]);
        set.init_flag.store(1, std::memory_order_release);
    }
}

}  // namespace so2w
