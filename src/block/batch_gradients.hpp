// Energies and forces of many cluster geometries at once.
//
// Configurations are taken in blocks, every quantity a row of one value per
// configuration: the raw sums and roots of the invariants on packs of
// configurations (block_kernels.hpp), every fully connected network as
// matrix products over the block in both directions (block_network.hpp), and
// the generated reverse mode of the invariants on packs again. Each value
// agrees with cluster_energy_forces to rounding (the networks give the same
// bits on both paths; the fourth roots are square roots of square roots),
// and the result of a geometry depends neither on the other geometries, nor
// on its position, the block size or the number of threads.
#pragma once

#include <span>

namespace so2w {

// energies[k] and forces[27 k .. 27 k + 26] of every cluster geometry
// clusters[27 k .. 27 k + 26], on `threads` threads, on thread_count()
// (thread_count.hpp) when it is 0 or not given. Loads the energy network
// sets first when they are not loaded. The sizes must agree (throws
// so2w::Error otherwise).
void cluster_energy_forces_batch(std::span<const double> clusters, std::span<double> energies,
                                 std::span<double> forces);
void cluster_energy_forces_batch(std::span<const double> clusters, std::span<double> energies,
                                 std::span<double> forces, unsigned threads);

}  // namespace so2w
