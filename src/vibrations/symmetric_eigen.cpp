/*
 * A thin in-place wrapper around LAPACK's divide-and-conquer eigensolver: the caller's matrix is
 * both input and eigenvector output, and the eigenvalues come back in a new vector. The routine is
 * called twice with the same arguments apart from the workspace, first to learn the sizes and then
 * to decompose.
 */
#include "symmetric_eigen.hpp"

#include <string>

#include "error.hpp"

// The Fortran routine, with the hidden lengths of its two character arguments.
extern "C" void dsyevd_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
                        double* work, const int* lwork, int* iwork, const int* liwork, int* info,
                        std::size_t jobz_length, std::size_t uplo_length);

namespace so2w {

std::vector<double> symmetric_eigen(std::size_t n, std::span<double> matrix)
{
    if (matrix.size() != n * n)
        throw Error("symmetric_eigen: " + std::to_string(matrix.size()) + " entries for a " + std::to_string(n) +
                    " x " + std::to_string(n) + " matrix");
    std::vector<double> eigenvalues(n);
    // LAPACK demands a leading dimension of at least 1, so an empty matrix must not reach it.
    if (n == 0) return eigenvalues;
    const int order = static_cast<int>(n);
    const char jobz = 'V';
    const char uplo = 'L';
    int info = 0;
    // A workspace query first, then the decomposition.
    int query_lwork = -1;
    // A length of -1 makes the routine report the sizes it needs, the real one as a double.
    int query_liwork = -1;
    double work_size = 0.0;
    int iwork_size = 0;
    dsyevd_(&jobz, &uplo, &order, matrix.data(), &order, eigenvalues.data(), &work_size, &query_lwork, &iwork_size,
            &query_liwork, &info, 1, 1);
    if (info != 0) throw Error("symmetric_eigen: dsyevd workspace query failed, info " + std::to_string(info));
    const int lwork = static_cast<int>(work_size);
    const int liwork = iwork_size;
    std::vector<double> work(static_cast<std::size_t>(lwork));
    std::vector<int> iwork(static_cast<std::size_t>(liwork));
    dsyevd_(&jobz, &uplo, &order, matrix.data(), &order, eigenvalues.data(), work.data(), &lwork, iwork.data(),
            &liwork, &info, 1, 1);
    // By now the matrix may be partly overwritten, so after this error its contents cannot be
    // reused.
    if (info != 0) throw Error("symmetric_eigen: dsyevd did not converge, info " + std::to_string(info));
    return eigenvalues;
}

}  // namespace so2w
