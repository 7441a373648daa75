// The BLAS routine the system uses, through the standard Fortran interface,
// so that any BLAS library serves.
#pragma once

namespace so2w::blas {

// Dot product of n values of x and y, both with stride 1.
double ddot(int n, const double* x, const double* y);

// Makes the BLAS library run on the calling thread only.
void use_single_thread();

}  // namespace so2w::blas
