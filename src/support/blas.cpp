#include "blas.hpp"

extern "C" {
// OpenBLAS's own switch; weak, so that another BLAS library links as well.
void openblas_set_num_threads(int threads) __attribute__((weak));
}

namespace so2w::blas {

void use_single_thread()
{
    if (openblas_set_num_threads != nullptr) openblas_set_num_threads(1);
}

}  // namespace so2w::blas
