// The six network sets over the ranks of an MPI job: rank 0 loads them from
// the parameter files and packs its networks into two flat arrays, which are
// broadcast; every other rank installs them in its own sets, so that all
// ranks evaluate with the same networks, bit for bit, and only rank 0 opens
// a parameter file.
#pragma once

#include <vector>

namespace so2w {

// The networks of the six sets, in the order of network_set_table and of
// their networks within each set: per set whether it is loaded and, for a
// loaded set, each network's counts, layer description and node records in
// integers, its scaling pairs and weights in reals.
struct PackedNetworkSets {
    std::vector<int> integers;
    std::vector<double> reals;
};

// The six sets as they stand on this rank. Throws Error when an array is
// too long for the int counts of MPI.
PackedNetworkSets pack_network_sets();

// Collective over MPI_COMM_WORLD: replaces packed on every rank but rank 0
// (this process being `rank`) with rank 0's, the reals sent as MPI_DOUBLE so
// that they arrive unchanged.
void broadcast_network_sets(PackedNetworkSets& packed, int rank);

// Puts the networks of every set that was loaded where packed was made into
// this rank's set of the same name and marks the set loaded (init_flag set
// after the networks, with release, as loading from the files does). Throws
// Error when packed does not hold six sets as pack_network_sets writes them.
void install_network_sets(const PackedNetworkSets& packed);

}  // namespace so2w
