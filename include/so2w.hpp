// The public C++ interface of the so2w library: every entry point of the
// energy and dipole terms, the intermediate levels they offer, their
// gradients and Jacobians, the total energy and forces of a cluster (one at
// a time and in blocks, batch_gradients.hpp), the
// evaluation of whole configurations one at a time (run_driver.hpp) and in
// blocks (batch.hpp), and the choice of the directory that holds the
// parameter files.
//
// Geometries are arrays of atoms, x, y, z each, atom after atom:
//   monomer  S, O1, O2                                   (9 doubles)
//   dimer    S, O1, O2, water O, water H, water H         (18 doubles)
//   cluster  S, O1, O2, O3, O4, H1, H2, H3, H4            (27 doubles)
// with water A = O3, H1, H2 and water B = O4, H3, H4. Each term loads its
// network set from the parameter files on its first evaluation, once, also
// when several threads evaluate at once (ensure_loaded, parameter_root.hpp);
// failures throw so2w::Error subclasses (error.hpp) and the next evaluation
// tries again.
#pragma once

#include "batch.hpp"
#include "batch_gradients.hpp"
#include "cluster_derivatives.hpp"
#include "dipole_jacobians.hpp"
#include "dipole_terms.hpp"
#include "energy_gradients.hpp"
#include "energy_terms.hpp"
#include "error.hpp"
#include "fi_SO2.hpp"
#include "fi_SO3H2.hpp"
#include "fi_SO4H4.hpp"
#include "files.hpp"
#include "invariant_gradients.hpp"
#include "parameter_root.hpp"
#include "rmat.hpp"
#include "term_sums.hpp"
