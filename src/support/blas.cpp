#include "blas.hpp"

extern "C" {
double ddot_(const int* n, const double* x, const int* incx, const double* y, const int* incy);
// OpenBLAS's own switch; weak, so that another BLAS library links as well.
void openblas_set_num_threads(int threads) __attribute__((weak));
}

namespace so2w::blas {

double ddot(int n, const double* x, const double* y)
{
    const int stride = 1;
    return ddot_(&n, x, &stride, y, &stride);
}

void use_single_thread()
{
    if (openblas_set_num_threads != nullptr) openblas_set_num_threads(1);
}

}  // namespace so2w::blas
