#include "blas.hpp"

#include <cstddef>

extern "C" {
void dgemv_(const char* trans, const int* m, const int* n, const double* alpha, const double* a,
            const int* lda, const double* x, const int* incx, const double* beta, double* y,
            const int* incy, std::size_t trans_length);
// OpenBLAS's own switch; weak, so that another BLAS library links as well.
void openblas_set_num_threads(int threads) __attribute__((weak));
}

namespace so2w::blas {

namespace {

void dgemv3_with(char transpose, const double* a, const double* x, double* y)
{
    const int order = 3;
    const int stride = 1;
    const double alpha = 1.0;
    const double beta = 0.0;
    dgemv_(&transpose, &order, &order, &alpha, a, &order, x, &stride, &beta, y, &stride, 1);
}

}  // namespace

void dgemv3(const double* a, const double* x, double* y) { dgemv3_with('N', a, x, y); }

void dgemv3_transposed(const double* a, const double* x, double* y) { dgemv3_with('T', a, x, y); }

void use_single_thread()
{
    if (openblas_set_num_threads != nullptr) openblas_set_num_threads(1);
}

}  // namespace so2w::blas
