/*
 * Evaluates the energy and dipole terms of every geometry of a configuration
 * file through the C interface, one term at a time, and prints the twelve
 * values of each results record on one line:
 *
 *   so2w_c_example WEIGHTS_DIRECTORY CONFIGURATION_FILE
 *
 * The configuration file holds blocks of a count (9) and nine records of an
 * element symbol and x, y, z, in the order S, O1, O2, O3, O4, H1, H2, H3, H4.
 */
#include <so2w.h>

#include <stdio.h>
#include <stdlib.h>

static void check(int status, const char* what)
{
    if (status != SO2W_OK) {
        fprintf(stderr, "%s: %s\n", what, so2w_last_error());
        exit(1);
    }
}

/* Atoms 1, 2, 3 and the three given (1-based) of a cluster geometry. */
static void dimer_of(const double cluster[27], int oxygen, int h1, int h2, double dimer[18])
{
    const int atoms[6] = {1, 2, 3, oxygen, h1, h2};
    for (int i = 0; i < 6; ++i)
        for (int axis = 0; axis < 3; ++axis) dimer[3 * i + axis] = cluster[3 * (atoms[i] - 1) + axis];
}

/* Reads one block; returns 0 at the end of the file. */
static int read_cluster(FILE* file, double cluster[27])
{
    int count = 0;
    if (fscanf(file, "%d", &count) != 1) return 0;
    if (count != 9) {
        fprintf(stderr, "a configuration has %d atoms; this system has 9\n", count);
        exit(1);
    }
    for (int atom = 0; atom < 9; ++atom) {
        char symbol[8];
        double* x = &cluster[3 * atom];
        if (fscanf(file, "%7s %lf %lf %lf", symbol, &x[0], &x[1], &x[2]) != 4) {
            fprintf(stderr, "cannot read atom %d of a configuration\n", atom + 1);
            exit(1);
        }
    }
    return 1;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: so2w_c_example WEIGHTS_DIRECTORY CONFIGURATION_FILE\n");
        return 2;
    }
    check(so2w_set_parameter_root(argv[1]), "so2w_set_parameter_root");
    FILE* file = fopen(argv[2], "r");
    if (file == NULL) {
        perror(argv[2]);
        return 1;
    }

    double cluster[27];
    while (read_cluster(file, cluster)) {
        double dimer_a[18], dimer_b[18];
        dimer_of(cluster, 4, 6, 7, dimer_a);
        dimer_of(cluster, 5, 8, 9, dimer_b);

        double one_body, a, b, three_body;
        double one_body_dipole[3], p[3], q[3], three_body_dipole[3];
        check(so2w_f(cluster, &one_body), "so2w_f");
        check(so2w_f2b(dimer_a, &a), "so2w_f2b");
        check(so2w_f2b(dimer_b, &b), "so2w_f2b");
        check(so2w_f3b(cluster, &three_body), "so2w_f3b");
        check(so2w_dms_so2(cluster, one_body_dipole), "so2w_dms_so2");
        check(so2w_dms2b_so3h2(dimer_a, p), "so2w_dms2b_so3h2");
        check(so2w_dms2b_so3h2(dimer_b, q), "so2w_dms2b_so3h2");
        check(so2w_dms3b_so4h4(cluster, three_body_dipole), "so2w_dms3b_so4h4");

        /* The two-body terms are the sums over both waters. */
        const double record[12] = {one_body,           a + b,              three_body,
                                   one_body_dipole[0], one_body_dipole[1], one_body_dipole[2],
                                   p[0] + q[0],        p[1] + q[1],        p[2] + q[2],
                                   three_body_dipole[0], three_body_dipole[1], three_body_dipole[2]};
        for (int i = 0; i < 12; ++i) printf(i == 0 ? "%.17g" : " %.17g", record[i]);
        printf("\n");
    }
    fclose(file);
    return 0;
}
