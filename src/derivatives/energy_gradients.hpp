// Exact gradients of the one-, two- and three-body energies: the derivative
// of what each term computes (distance transform, invariants with their
// roots, input scaling, activations, output mapping and, for the two- and
// three-body terms, the division by 1000), at each level of input the terms
// offer. Every entry point returns or stores the same energy, bit for bit, as
// the term's own entry point at that level, and loads the term's network set
// first if it is not loaded.
#pragma once

#include <span>

namespace so2w {

// One-body: the gradient with respect to the monomer geometry S, O1, O2.
double f_grad(std::span<const double, 9> geometry, std::span<double, 9> gradient);
// ... with respect to the distance variables exp(-r).
void pes_so2_grad(std::span<const double, 3> v, double& e, std::span<double, 3> dv);
// ... with respect to the monomer invariant vector.
void energy_so2_grad(std::span<const double, 3> p, double& e, std::span<double, 3> dp);

// Two-body: the gradient with respect to the dimer geometry, in dimer order.
double f2b_grad(std::span<const double, 18> geometry, std::span<double, 18> gradient);
// ... with respect to the distance variables 1/r (energy divided by 1000).
void pes2b_so3h2_grad(std::span<const double, 15> v, double& e, std::span<double, 15> dv);
// ... of the network output itself (not divided) with respect to the 58 invariants.
void energy2b_so3h2_grad(std::span<const double, 58> p, double& e, std::span<double, 58> dp);

// Three-body: the gradient with respect to the cluster geometry.
double f3b_grad(std::span<const double, 27> geometry, std::span<double, 27> gradient);
// ... with respect to the distance variables 1/r (energy divided by 1000).
void pes3b_so4h4_grad(std::span<const double, 36> v, double& e, std::span<double, 36> dv);
// ... of the network output itself (not divided) with respect to the 727 invariants.
void energy3b_so4h4_grad(std::span<const double, 727> p, double& e, std::span<double, 727> dp);

}  // namespace so2w
