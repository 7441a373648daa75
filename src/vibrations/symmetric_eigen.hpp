// Eigenvalues and eigenvectors of a real symmetric matrix (LAPACK dsyevd).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace so2w {

// The eigenvalues of the symmetric n x n matrix (column by column; only its
// lower triangle is read), ascending; the matrix is overwritten with the
// orthonormal eigenvectors, column k belonging to eigenvalue k. Throws
// so2w::Error when the sizes disagree or the iteration fails.
std::vector<double> symmetric_eigen(std::size_t n, std::span<double> matrix);

}  // namespace so2w
