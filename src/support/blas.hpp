// The BLAS routine the system uses, through the standard Fortran
// interface, so that any BLAS library serves.
#pragma once

namespace so2w::blas {

// y = a * x for a 3x3 matrix a stored column by column (transpose flag "N",
// alpha 1.0, beta 0.0, unit strides).
void dgemv3(const double* a, const double* x, double* y);

// y = transpose(a) * x, the same with transpose flag "T".
void dgemv3_transposed(const double* a, const double* x, double* y);

// Makes the BLAS library run on the calling thread only.
void use_single_thread();

}  // namespace so2w::blas
