/*
 * The C interface of the so2w library: the energy and dipole terms of the
 * cluster SO2.(H2O)2 at every level of input, their derivatives, the total
 * energy and forces of a cluster, the evaluation of whole configurations and
 * the choice of the directory that holds the network parameter files.
 *
 * Geometries are arrays of atoms, x, y, z each, atom after atom, in the
 * length unit the networks were trained in:
 *   monomer  S, O1, O2                                   (9 doubles)
 *   dimer    S, O1, O2, water O, water H, water H         (18 doubles)
 *   cluster  S, O1, O2, O3, O4, H1, H2, H3, H4            (27 doubles)
 * Water A is O3, H1, H2 (dimer geometry A: cluster atoms 1 2 3 4 6 7),
 * water B is O4, H3, H4 (dimer geometry B: cluster atoms 1 2 3 5 8 9).
 *
 * Every function returns SO2W_OK or one of the error codes below; on an
 * error, so2w_last_error() gives the message and the outputs are left as
 * they were or partly written. Each term loads its network set from the
 * parameter files on its first evaluation; a load that fails leaves the set
 * unloaded, so a later call retries. The functions may be called from
 * several threads at once. They compute with flush-to-zero and
 * denormals-are-zero set, as the program does, and restore the caller's
 * setting of those two bits on return.
 */
#ifndef SO2W_H
#define SO2W_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum so2w_status {
    SO2W_OK = 0,
    SO2W_ERROR = 1,                /* any other failure of the library */
    SO2W_INPUT_OUTPUT_ERROR = 2,   /* a file is missing, ends early or holds a bad value */
    SO2W_LIMIT_STOP = 3,           /* a parameter file exceeds a limit of its network set */
    SO2W_PARAMETER_ERROR = 4,      /* a parameter file describes a network that cannot be evaluated */
    SO2W_INVALID_ARGUMENT = 5,     /* a NULL pointer, or sizes that do not agree */
    SO2W_OUT_OF_MEMORY = 6
};

/* The message of the last failed call on the calling thread, "" if none
 * failed. It stays valid until the next failing call on this thread. Library
 * errors carry exactly the line the program prints for them. */
const char* so2w_last_error(void);

/* Chooses the directory that takes the place of "../weights/" (a trailing
 * slash is added when missing). Fails with SO2W_ERROR once the root has been
 * fixed, which is when a network set has first been loaded from it
 * successfully; the message names that set and the root. */
int so2w_set_parameter_root(const char* root);
/* The root in use, ending in '/'. Asking does not fix it. The string lives
 * as long as the process. */
const char* so2w_parameter_root(void);

/* The version of the library, "major.minor.patch" (the string lives as long
 * as the process). */
const char* so2w_version(void);

/* ---- Threads of the batch functions ----
 * so2w_evaluate_batch and so2w_cluster_energy_forces_batch run on the
 * default thread count: the count given to so2w_set_threads, or else the
 * environment variable SO2W_NUM_THREADS, or else every CPU the process may
 * use (its affinity mask). Their _threads forms take a count for the one
 * call, 0 meaning the default. Results are the same bits for every count.
 * SO2W_NUM_THREADS is read once, by the first call that needs the default;
 * set, it must be a whole number from 0 (every CPU) to 1024, and any other
 * value fails that call and every later one that needs the default with
 * SO2W_ERROR and a message naming the variable and its value. */
/* Sets the default count, 0 to go back to SO2W_NUM_THREADS or every CPU;
 * SO2W_INVALID_ARGUMENT for a count below 0 or above 1024. */
int so2w_set_threads(int threads);
/* The default count, as the batch functions would use it now. */
int so2w_threads(int* threads);

/* ---- One-body energy (network set net1) ---- */
/* exp(-r) of the pairs (S,O1), (S,O2), (O1,O2) of a monomer geometry. */
int so2w_so2_distance_variables(const double geometry[9], double v[3]);
/* The monomer invariant vector of the distance variables. */
int so2w_fi_so2(const double v[3], double p[3]);
/* The one-body energy from a geometry, the distance variables or the
 * invariant vector; all three agree bit for bit. */
int so2w_f(const double geometry[9], double* energy);
int so2w_pes_so2(const double v[3], double* energy);
int so2w_energy_so2(const double p[3], double* energy);

/* ---- Two-body energy of one SO2-water pair (net2) ---- */
/* 1/r of the 15 pairs of a dimer geometry, (i, j) with i < j, i outer. */
int so2w_so3h2_distance_variables(const double geometry[18], double v[15]);
int so2w_fi_so3h2(const double v[15], double p[58]);
/* so2w_f2b and so2w_pes2b_so3h2 give the network output divided by 1000,
 * so2w_energy2b_so3h2 the network output itself. */
int so2w_f2b(const double geometry[18], double* energy);
int so2w_pes2b_so3h2(const double v[15], double* energy);
int so2w_energy2b_so3h2(const double p[58], double* energy);

/* ---- Three-body energy (net3) ---- */
int so2w_so4h4_distance_variables(const double geometry[27], double v[36]);
int so2w_fi_so4h4(const double v[36], double p[727]);
/* As for the two-body term: f3b and pes3b divide by 1000, energy3b does not. */
int so2w_f3b(const double geometry[27], double* energy);
int so2w_pes3b_so4h4(const double v[36], double* energy);
int so2w_energy3b_so4h4(const double p[727], double* energy);

/* ---- Dipoles, in the frame of the input coordinates ----
 * The *_dipole_inputs functions fill the network input array of a geometry,
 * stored column by column, one column per network: 5 x 2, 19 x 3 or 43 x 3
 * values. The dipole_* functions give the raw network outputs on such an
 * array (body-frame x and z for the monomer; x, y and z otherwise), with no
 * frame and no rotation. */
int so2w_so2_dipole_inputs(const double geometry[9], double input[10]);
int so2w_dms_so2(const double geometry[9], double dipole[3]);
int so2w_dipole_so2(const double input[10], double outputs[2]);

int so2w_so3h2_dipole_inputs(const double geometry[18], double input[57]);
int so2w_dms2b_so3h2(const double geometry[18], double dipole[3]);
int so2w_dipole2b_so3h2(const double input[57], double outputs[3]);

int so2w_so4h4_dipole_inputs(const double geometry[27], double input[129]);
int so2w_dms3b_so4h4(const double geometry[27], double dipole[3]);
int so2w_dipole3b_so4h4(const double input[129], double outputs[3]);

/* ---- Whole configurations ----
 * The results record of a cluster geometry as the program writes it, bit
 * for bit: the one-, two- and three-body energies, then the one-, two- and
 * three-body dipoles (x, y, z each). The terms called one by one (so2w_f,
 * ...), combined as the program combines them, give the same bits. */
int so2w_evaluate_configuration(const double cluster[27], double record[12]);
/* count cluster geometries (count x 27 values) at once, on the default
 * thread count: energies[3 k + t] is energy term t of geometry k, and
 * dipoles[9 k + 3 t + c] component c of dipole term t; either output may be
 * NULL. Each geometry gives what so2w_evaluate_configuration gives for it,
 * bit for bit. Holds one buffer of at most 8192 x 12 values while it runs. */
int so2w_evaluate_batch(size_t count, const double* clusters, double* energies, double* dipoles);
/* The same on `threads` threads (0: the default count). */
int so2w_evaluate_batch_threads(size_t count, const double* clusters, double* energies, double* dipoles,
                                int threads);

/* ---- Energy gradients ----
 * Each writes the energy of the term's entry point at the same level, bit
 * for bit, and its exact gradient with respect to that level's input: the
 * geometry (gradient[3 i + axis] for atom i), the distance variables or the
 * invariant vector. As for the energies, energy2b and energy3b give the
 * network output itself, the other levels the output divided by 1000. */
int so2w_f_grad(const double geometry[9], double* energy, double gradient[9]);
int so2w_pes_so2_grad(const double v[3], double* energy, double dv[3]);
int so2w_energy_so2_grad(const double p[3], double* energy, double dp[3]);
int so2w_f2b_grad(const double geometry[18], double* energy, double gradient[18]);
int so2w_pes2b_so3h2_grad(const double v[15], double* energy, double dv[15]);
int so2w_energy2b_so3h2_grad(const double p[58], double* energy, double dp[58]);
int so2w_f3b_grad(const double geometry[27], double* energy, double gradient[27]);
int so2w_pes3b_so4h4_grad(const double v[36], double* energy, double dv[36]);
int so2w_energy3b_so4h4_grad(const double p[727], double* energy, double dp[727]);

/* ---- Dipole Jacobians ----
 * The dipole of the term's geometry entry point, bit for bit, and its 3 x 3N
 * Jacobian with respect to the N atoms of the geometry, column by column:
 * jacobian[a + 3 j] = d dipole[a] / d geometry[j]. Where a dipole component
 * is NaN (a geometry that fixes no molecule-fixed frame: the axis atom on S,
 * or O2 on the line through S and the axis atom) its derivatives are NaN. */
int so2w_dms_so2_jacobian(const double geometry[9], double dipole[3], double jacobian[27]);
int so2w_dms2b_so3h2_jacobian(const double geometry[18], double dipole[3], double jacobian[54]);
int so2w_dms3b_so4h4_jacobian(const double geometry[27], double dipole[3], double jacobian[81]);

/* ---- Derivatives of a whole cluster ----
 * The total energy E = (one-body + (two-body A + two-body B)) + three-body,
 * from the terms called one by one. */
int so2w_cluster_energy(const double cluster[27], double* energy);
/* The same E, and the forces -dE/dx on the nine atoms in cluster order:
 * forces[3 i + axis] for atom i. */
int so2w_cluster_energy_forces(const double cluster[27], double* energy, double forces[27]);
/* count cluster geometries (count x 27 values) at once, on the default
 * thread count: energies[k] and forces[27 k + 3 i + axis] of geometry k,
 * through the block path (the networks as matrix products over blocks of
 * configurations). The energies and forces are those of
 * so2w_cluster_energy_forces bit for bit, wherever a geometry stands in the
 * batch. */
int so2w_cluster_energy_forces_batch(size_t count, const double* clusters, double* energies, double* forces);
/* The same on `threads` threads (0: the default count). */
int so2w_cluster_energy_forces_batch_threads(size_t count, const double* clusters, double* energies,
                                             double* forces, int threads);
/* The three dipole terms, from the terms called one by one (dipoles[3 t + c]:
 * component c of term t, the two-body dipole summed over both waters), and
 * the 3 x 27 Jacobian of each term, laid out as above. The one- and two-body terms fill only the
 * columns of their own atoms; the others are zero. */
int so2w_cluster_dipole_jacobians(const double cluster[27], double dipoles[9], double one_body_jacobian[81],
                                  double two_body_jacobian[81], double three_body_jacobian[81]);

/* ---- Vibrational spectra ----
 * Harmonic analysis, constant-energy dynamics and the infrared spectrum of
 * the monomer (atoms == 3: S, O1, O2) or the cluster (atoms == 9, cluster
 * order) surface, plus an optional term of the caller's (below). The
 * surface's units are whatever its networks were trained in, so the caller
 * states them: units[0] metres per length unit, units[1] joules per energy
 * unit, units[2] coulomb-metres per dipole unit (e.g. 1e-10, 1.602176634e-19,
 * 1.602176634e-29 for angstrom, eV and e angstrom). Masses are in u, one per
 * atom, or NULL for the most-abundant isotopes; times in femtoseconds. */

/* A term added to the surface everywhere (energy, gradient, dipole), e.g.
 * the water monomer and water-water energies the cluster surface lacks.
 * Called with `user`, the coordinate count 3 N and the geometry (3 N), it
 * sets *energy and fills gradient (3 N, dE/dx) and dipole (3), in the stated
 * units. When dipole_jacobian is not NULL (3 x 3 N, d dipole[a] / d x[j] at
 * a + 3 j) it may fill it and return 1; returning 0 has the Jacobian formed
 * by central differences of its dipole. Any negative return fails the call
 * that called it with SO2W_ERROR. so2w_dynamics and so2w_sampled_dynamics call it from several
 * threads at once when it runs on several threads. */
typedef int (*so2w_extra_term)(void* user, size_t coordinates, const double* geometry, double* energy,
                               double* gradient, double* dipole, double* dipole_jacobian);

/* The harmonic analysis at one geometry (3 N values): the Hessian by central
 * differences of the analytic gradient with displacement `step` (length
 * units; 0: 1e-4 angstrom) and `stencil` points per coordinate (2: error
 * O(step^2); 4: O(step^4); 0: 2), mass weighting, translations projected out
 * and, where the geometry is stationary, the rotations too. It is stationary
 * when the largest atom gradient norm |g_i| (energy / length) is at most
 * stationary_gradient (0: 1e-3 eV/angstrom in the stated units); elsewhere
 * the rotations are not zero modes of the Hessian and stay in the
 * vibrations. *vibrations is set to 3 N - 6 (3 N - 5 for a linear geometry;
 * 3 N - 3 where the rotations are kept); the first *vibrations entries of
 * each output, sized 3 N by the caller, are, in ascending order of the
 * eigenvalue: wavenumbers (cm^-1, negative for an imaginary frequency),
 * intensities (km/mol; NaN when left out, see SO2W_HARMONIC_NO_INTENSITIES),
 * reduced masses (u), modes and displacements (3 N per vibration, 3 N x 3 N
 * values: the orthonormal mass-weighted normal modes, and their Cartesian
 * displacements each of length 1). projected_eigenvalues gets all 3 N
 * eigenvalues of the projected mass-weighted Hessian, ascending, in
 * energy / (length^2 u). *energy and gradient (3 N) are the model's at the
 * geometry, *largest_gradient the largest |g_i|, *flags the
 * SO2W_HARMONIC_ bits below. displacements, energy, gradient,
 * largest_gradient, flags and extra may be NULL. */
int so2w_harmonic_analysis(size_t atoms, const double* geometry, const double units[3], const double* masses,
                           double step, int stencil, double stationary_gradient, so2w_extra_term extra, void* user,
                           size_t* vibrations, double* wavenumbers, double* intensities, double* reduced_masses,
                           double* modes, double* projected_eigenvalues, double* displacements, double* energy,
                           double* gradient, double* largest_gradient, int* flags);

/* The bits of so2w_harmonic_analysis's flags. */
/* The largest atom gradient norm exceeds the stationary threshold. */
#define SO2W_HARMONIC_NOT_STATIONARY 1
/* Only the translations were projected out (the point is not stationary). */
#define SO2W_HARMONIC_ROTATIONS_KEPT 2
/* The geometry is linear: 5 external modes when the rotations are projected out. */
#define SO2W_HARMONIC_LINEAR 4
/* The intensities are left out (NaN): the SO2 is within 0.1 degrees of
 * linear or its angle is undefined, where the dipole surface's molecule frame
 * is undefined and its dipole has no derivative. */
#define SO2W_HARMONIC_NO_INTENSITIES 8

/* so2w_harmonic_analysis with stencil 2 and the default stationary
 * threshold, without the further outputs. */
int so2w_harmonic(size_t atoms, const double* geometry, const double units[3], const double* masses, double step,
                  so2w_extra_term extra, void* user, size_t* vibrations, double* wavenumbers, double* intensities,
                  double* reduced_masses, double* modes, double* projected_eigenvalues);

/* Why so2w_harmonic_analysis leaves the intensities out at this geometry
 * (atoms 3 or 9, 3 N values), one line written to reason (capacity bytes
 * with the terminating NUL, cut short if longer), or "" where it gives
 * them. */
int so2w_intensities_omitted(size_t atoms, const double* geometry, char* reason, size_t capacity);

/* Anharmonic levels by VPT2 at a minimum (atoms 3 or 9, 3 N values): the
 * harmonic analysis (step, stencil, stationary_gradient as in
 * so2w_harmonic_analysis), then cubic and semi-diagonal quartic force
 * constants by central differences of Hessians along the dimensionless
 * normal coordinates with displacement anharmonic_step (0: the default,
 * 0.01), the anharmonic constants with their Coriolis terms, and Fermi
 * resonances deperturbed and diagonalised. *modes is set to the m
 * vibrations (3 N - 6); outputs sized by the caller by 3 N (vectors) or
 * 3 N x 3 N (matrices, of which the first m x m values are used, element
 * (i, j) at i + m j), all in cm^-1: harmonic_cm, fundamentals_cm,
 * overtones_cm (2 quanta), combinations_cm (i + j, 0 on the diagonal), x_cm
 * (symmetric); mode_flags (m) the SO2W_ANHARMONIC_ bits below. *zero_point_cm
 * is the zero-point energy including its constant term, given apart in
 * *zero_point_constant_cm; *evaluations the gradients evaluated. The
 * resonances found, *resonance_count of them, are written while they fit
 * resonance_capacity: per resonance its SO2W_RESONANCE_ kind, its modes
 * i, j, k (0-based, w_i + w_j ~ w_k, i == j for 2 w_i ~ w_k) in
 * resonance_modes (3 each), its gap w_i + w_j - w_k and its coupling in cm^-1.
 * Fails at a geometry that is not stationary, with an imaginary or zero
 * mode, or with a linear SO2. zero_point_constant_cm, evaluations and the
 * resonance outputs (with resonance_capacity 0) and extra may be NULL. */
int so2w_anharmonic(size_t atoms, const double* geometry, const double units[3], const double* masses, double step,
                    int stencil, double stationary_gradient, double anharmonic_step, so2w_extra_term extra,
                    void* user, size_t* modes, double* harmonic_cm, double* fundamentals_cm, double* overtones_cm,
                    double* combinations_cm, double* x_cm, double* zero_point_cm, int* mode_flags,
                    double* zero_point_constant_cm, size_t* evaluations, size_t resonance_capacity,
                    size_t* resonance_count, int* resonance_kinds, size_t* resonance_modes,
                    double* resonance_gaps_cm, double* resonance_couplings_cm);

/* The bits of so2w_anharmonic's mode_flags. */
/* The fundamental came from a diagonalised block of resonant states. */
#define SO2W_ANHARMONIC_RESONANT 1
/* The perturbative result for the mode is not to be trusted: its correction
 * exceeds 10% of its harmonic wavenumber, or the mode is near-free (below
 * 50 cm^-1, or its quartic well too shallow to bind it). */
#define SO2W_ANHARMONIC_UNRELIABLE 2

/* The kinds of so2w_anharmonic's resonances. */
#define SO2W_RESONANCE_FERMI_ONE 0        /* 2 w_i ~ w_k */
#define SO2W_RESONANCE_FERMI_TWO 1        /* w_i + w_j ~ w_k */
#define SO2W_RESONANCE_DARLING_DENNISON 2 /* 2 w_i ~ 2 w_j */

/* How so2w_sampled_dynamics draws the initial positions and velocities from
 * the normal modes at the geometry: the classical canonical distribution of
 * harmonic oscillators at temperature_k, or their quantum (Wigner)
 * distribution, which holds the zero-point motion. */
#define SO2W_SAMPLING_CLASSICAL 0
#define SO2W_SAMPLING_WIGNER 1

/* `trajectories` velocity Verlet trajectories at constant energy, each from
 * its own initial point drawn from the normal modes at the geometry (seeded
 * from `seed` and the trajectory's index: the same on any thread count),
 * net momentum and angular momentum removed. For each mode of eigenvalue
 * l > 0, omega = sqrt(l), the mass-weighted coordinate Q and momentum P are
 * normal with variances k T / omega^2 and k T (classical), or
 * (hbar / 2 omega) coth(hbar omega / 2 k T) and (hbar omega / 2)
 * coth(hbar omega / 2 k T) (Wigner; hbar / 2 omega and hbar omega / 2 at
 * T = 0); a mode with l <= 0 (imaginary, or a zero mode) is not displaced
 * and gets the classical momentum. Classical at T = 0: at rest at the
 * geometry. Each trajectory records at steps 0, record_every, 2 record_every,
 * ... up to `steps`: records must be steps / record_every + 1.
 * energies[3 (records k + r) + e] is the potential (e = 0), kinetic (1) and
 * total (2) energy of record r of trajectory k, dipoles[3 (records k + r) + c]
 * component c of its total dipole. threads: 0 for every CPU the process may
 * use. sampling: SO2W_SAMPLING_CLASSICAL or SO2W_SAMPLING_WIGNER. */
int so2w_sampled_dynamics(size_t atoms, const double* geometry, const double units[3], const double* masses,
                          so2w_extra_term extra, void* user, double time_step_fs, size_t steps, size_t record_every,
                          double temperature_k, int sampling, uint64_t seed, size_t trajectories, int threads,
                          size_t records, double* energies, double* dipoles);

/* so2w_sampled_dynamics with SO2W_SAMPLING_CLASSICAL. */
int so2w_dynamics(size_t atoms, const double* geometry, const double units[3], const double* masses,
                  so2w_extra_term extra, void* user, double time_step_fs, size_t steps, size_t record_every,
                  double temperature_k, uint64_t seed, size_t trajectories, int threads, size_t records,
                  double* energies, double* dipoles);

/* The quantum correction factor of so2w_corrected_ir_spectrum, x = h c nu / k T:
 * none (the classical line shape), harmonic x / (1 - exp(-x)) (for
 * classically sampled trajectories), standard 2 / (1 + exp(-x)) (for
 * Wigner-sampled ones). */
#define SO2W_CORRECTION_NONE 0
#define SO2W_CORRECTION_HARMONIC 1
#define SO2W_CORRECTION_STANDARD 2

/* The infrared line shape of `series` dipole series of `records` records
 * each, dipoles[3 (records s + r) + c], recorded every time_step_fs: the
 * windowed autocorrelation of the dipole fluctuation, its cosine transform,
 * times the squared wavenumber and the correction (one of SO2W_CORRECTION_*;
 * harmonic and standard need temperature_k > 0, none ignores it). points
 * must be P / 2 + 1, P the smallest power of two >= 2 records; wavenumbers
 * (cm^-1, from 0 to 1 / (2 c dt)) and intensities (on no absolute scale)
 * get that many values, *resolution_cm the resolution 1 / (c records dt). */
int so2w_corrected_ir_spectrum(size_t series, size_t records, const double* dipoles, double time_step_fs,
                               int correction, double temperature_k, size_t points, double* wavenumbers,
                               double* intensities, double* resolution_cm);

/* so2w_corrected_ir_spectrum with the harmonic correction when
 * temperature_k > 0, none when it is 0. */
int so2w_ir_spectrum(size_t series, size_t records, const double* dipoles, double time_step_fs,
                     double temperature_k, size_t points, double* wavenumbers, double* intensities,
                     double* resolution_cm);

#ifdef __cplusplus
}
#endif

#endif /* SO2W_H */
