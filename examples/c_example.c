/*
 * Evaluates the energy and dipole terms of every geometry of a configuration
 * file through the C interface and prints the twelve values of each results
 * record on one line, the same numbers as the program's results file:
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
        /* The one-, two- and three-body energies, then their dipoles. */
        double record[12];
        check(so2w_evaluate_configuration(cluster, record), "so2w_evaluate_configuration");
        for (int i = 0; i < 12; ++i) printf(i == 0 ? "%.17g" : " %.17g", record[i]);
        printf("\n");
    }
    fclose(file);
    return 0;
}
