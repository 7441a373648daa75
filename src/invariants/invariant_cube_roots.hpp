// The cube roots of a run of raw sums for one configuration, four at a time
// where the processor has AVX2: the same operations per value as
// invariant_cube_root, so the same bits, on independent values.
#pragma once

namespace so2w {

// x[k] = invariant_root(3, x[k]) for k = 0 .. count - 1, in place.
void invariant_cube_roots(double* x, int count);

// The same without packs: the reference of the packed form.
void invariant_cube_roots_one_by_one(double* x, int count);

// The packed form alone, for processors with AVX2 (the tests compare it).
void invariant_cube_roots_avx2(double* x, int count);

// Whether the processor runs invariant_cube_roots_avx2.
bool invariant_cube_roots_have_avx2();

}  // namespace so2w
