// The BLAS library's switch to the calling thread alone: the evaluation
// calls no BLAS, the eigen-solver of the harmonic analysis does.
#pragma once

namespace so2w::blas {

// Makes the BLAS library run on the calling thread only.
void use_single_thread();

}  // namespace so2w::blas
