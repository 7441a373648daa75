// The public C++ interface of the so2w library, and all of it: every entry
// point of the energy and dipole terms and the intermediate levels they
// offer (energy_terms.hpp, dipole_terms.hpp, the invariants fi_*.hpp), their
// gradients and Jacobians, the total energy and forces of a cluster (one at
// a time, cluster_derivatives.hpp, and many at once, batch_gradients.hpp),
// whole configurations as the program evaluates them (batch.hpp) or term by
// term (term_sums.hpp), the configuration and results files (files.hpp), the
// choice of the directory that holds the parameter files, the thread count
// of the batch entry points (thread_count.hpp) and the version (version.hpp).
//
// Geometries are arrays of atoms, x, y, z each, atom after atom:
//   monomer  S, O1, O2                                   (9 doubles)
//   dimer    S, O1, O2, water O, water H, water H         (18 doubles)
//   cluster  S, O1, O2, O3, O4, H1, H2, H3, H4            (27 doubles)
// with water A = O3, H1, H2 and water B = O4, H3, H4. Each term loads its
// network set from the parameter files on its first evaluation, once, also
// when several threads evaluate at once; failures throw so2w::Error
// subclasses (error.hpp) and the next evaluation tries again.
#pragma once

#include "batch.hpp"
#include "batch_gradients.hpp"
#include "cluster.hpp"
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
#include "molecule_frame.hpp"
#include "parameter_root.hpp"
#include "term_sums.hpp"
#include "thread_count.hpp"
#include "version.hpp"
