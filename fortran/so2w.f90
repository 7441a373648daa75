! The Fortran interface of the so2w library: the functions of the C
! interface (so2w.h) bound with ISO_C_BINDING, under the same names. Every
! function returns SO2W_OK or an error code; so2w_last_error() gives the
! message.
!
! Geometries are arrays (3, atoms): x, y, z of each atom, in the atom orders
!   monomer  S, O1, O2                          (3, 3)
!   dimer    S, O1, O2, water O, H, H           (3, 6)
!   cluster  S, O1, O2, O3, O4, H1, H2, H3, H4  (3, 9)
! Network input arrays of the dipole terms have one column per network:
! (5, 2), (19, 3) and (43, 3). Gradients have the shape of their input;
! the Jacobian of a dipole over a geometry of N atoms is (3, 3, N):
! jacobian(a, axis, atom) = d dipole(a) / d geometry(axis, atom).
module so2w
    use, intrinsic :: iso_c_binding, only: c_char, c_double, c_int, c_int64_t, c_null_char, c_ptr, c_size_t, &
                                           c_f_pointer, c_funptr
    implicit none
    private

    ! The kinds of the interface's arguments, so that `use so2w` alone
    ! declares them.
    public :: c_double, c_int, c_int64_t, c_size_t, c_ptr, c_funptr

    integer(c_int), parameter, public :: SO2W_OK = 0
    integer(c_int), parameter, public :: SO2W_ERROR = 1
    integer(c_int), parameter, public :: SO2W_INPUT_OUTPUT_ERROR = 2
    integer(c_int), parameter, public :: SO2W_LIMIT_STOP = 3
    integer(c_int), parameter, public :: SO2W_PARAMETER_ERROR = 4
    integer(c_int), parameter, public :: SO2W_INVALID_ARGUMENT = 5
    integer(c_int), parameter, public :: SO2W_OUT_OF_MEMORY = 6

    public :: so2w_last_error, so2w_set_parameter_root, so2w_parameter_root
    public :: so2w_version, so2w_set_threads, so2w_threads
    public :: so2w_so2_distance_variables, so2w_fi_so2, so2w_f, so2w_pes_so2, so2w_energy_so2
    public :: so2w_so3h2_distance_variables, so2w_fi_so3h2, so2w_f2b, so2w_pes2b_so3h2, so2w_energy2b_so3h2
    public :: so2w_so4h4_distance_variables, so2w_fi_so4h4, so2w_f3b, so2w_pes3b_so4h4, so2w_energy3b_so4h4
    public :: so2w_so2_dipole_inputs, so2w_dms_so2, so2w_dipole_so2
    public :: so2w_so3h2_dipole_inputs, so2w_dms2b_so3h2, so2w_dipole2b_so3h2
    public :: so2w_so4h4_dipole_inputs, so2w_dms3b_so4h4, so2w_dipole3b_so4h4
    public :: so2w_evaluate_configuration, so2w_evaluate_batch, so2w_evaluate_batch_threads
    public :: so2w_f_grad, so2w_pes_so2_grad, so2w_energy_so2_grad
    public :: so2w_f2b_grad, so2w_pes2b_so3h2_grad, so2w_energy2b_so3h2_grad
    public :: so2w_f3b_grad, so2w_pes3b_so4h4_grad, so2w_energy3b_so4h4_grad
    public :: so2w_dms_so2_jacobian, so2w_dms2b_so3h2_jacobian, so2w_dms3b_so4h4_jacobian
    public :: so2w_cluster_energy, so2w_cluster_energy_forces, so2w_cluster_dipole_jacobians
    public :: so2w_cluster_energy_forces_batch, so2w_cluster_energy_forces_batch_threads
    public :: so2w_harmonic, so2w_harmonic_analysis, so2w_intensities_omitted, so2w_dynamics, so2w_ir_spectrum
    public :: so2w_sampled_dynamics, so2w_corrected_ir_spectrum, so2w_anharmonic

    ! The bits of so2w_harmonic_analysis's flags (so2w.h).
    integer(c_int), parameter, public :: SO2W_HARMONIC_NOT_STATIONARY = 1
    integer(c_int), parameter, public :: SO2W_HARMONIC_ROTATIONS_KEPT = 2
    integer(c_int), parameter, public :: SO2W_HARMONIC_LINEAR = 4
    integer(c_int), parameter, public :: SO2W_HARMONIC_NO_INTENSITIES = 8

    ! The bits of so2w_anharmonic's mode_flags and the kinds of its resonances (so2w.h).
    integer(c_int), parameter, public :: SO2W_ANHARMONIC_RESONANT = 1
    integer(c_int), parameter, public :: SO2W_ANHARMONIC_UNRELIABLE = 2
    integer(c_int), parameter, public :: SO2W_RESONANCE_FERMI_ONE = 0
    integer(c_int), parameter, public :: SO2W_RESONANCE_FERMI_TWO = 1
    integer(c_int), parameter, public :: SO2W_RESONANCE_DARLING_DENNISON = 2

    ! The samplings of so2w_sampled_dynamics and the corrections of
    ! so2w_corrected_ir_spectrum.
    integer(c_int), parameter, public :: SO2W_SAMPLING_CLASSICAL = 0
    integer(c_int), parameter, public :: SO2W_SAMPLING_WIGNER = 1
    integer(c_int), parameter, public :: SO2W_CORRECTION_NONE = 0
    integer(c_int), parameter, public :: SO2W_CORRECTION_HARMONIC = 1
    integer(c_int), parameter, public :: SO2W_CORRECTION_STANDARD = 2

    interface
        ! Character conversions wrap these four.
        type(c_ptr) function c_last_error() bind(C, name="so2w_last_error")
            import :: c_ptr
        end function
        integer(c_int) function c_set_parameter_root(root) bind(C, name="so2w_set_parameter_root")
            import :: c_int, c_char
            character(kind=c_char), intent(in) :: root(*)
        end function
        type(c_ptr) function c_parameter_root() bind(C, name="so2w_parameter_root")
            import :: c_ptr
        end function
        type(c_ptr) function c_version() bind(C, name="so2w_version")
            import :: c_ptr
        end function

        ! The default thread count of the batch functions: 0 gives back
        ! SO2W_NUM_THREADS, or every CPU of the process.
        integer(c_int) function so2w_set_threads(threads) bind(C)
            import :: c_int
            integer(c_int), value :: threads
        end function
        integer(c_int) function so2w_threads(threads) bind(C)
            import :: c_int
            integer(c_int), intent(out) :: threads
        end function
        integer(c_size_t) function c_strlen(text) bind(C, name="strlen")
            import :: c_size_t, c_ptr
            type(c_ptr), value :: text
        end function

        ! One-body energy.
        integer(c_int) function so2w_so2_distance_variables(geometry, v) bind(C)
            import :: c_int, c_double
            real(c_double), intent(in) :: geometry(3, 3)
            real(c_double), intent(out) :: v(3)
        end function
        integer(c_int) function so2w_fi_so2(v, p) bind(C)
            import :: c_int, c_double
            real(c_double), intent(in) :: v(3)
            real(c_double), intent(out) :: p(3)
        end function
        integer(c_int) function so2w_f(geometry, energy) bind(C)
            import :: c_int, c_double
            real(c_double), intent(in) :: geometry(3, 3)
            real(c_double), intent(out) :: energy
        end function
        integer(c_int) function so2w_pes_so2(v, energy) bind(C)
            import :: c_int, c_double
            real(c_double), intent(in) :: v(3)
            real(c_double), intent(out) :: energy
        end function
        integer(c_int) function so2w_energy_so2(p, energy) bind(C)
            import :: c_int, c_double
            real(c_double), intent(in) :: p(3)
            real(c_double), intent(out) :: energy
        end function

        ! Two-body energy of one SO2-water pair.
        integer(c_int) function so2w_so3h2_distance_variables(geometry, v) bind(C)
            import :: c_int, c_double
            real(c_double), intent(in) :: geometry(3, 6)
            real(c_double), intent(out) :: v(15)
        end function
        integer(c_int) function so2w_fi_so3h2(v, p) bind(C)
            import :: c_int, c_double
            real(c_double), intent(in) :: v(15)
            real(c_double), intent(out) :: p(58)
        end function
        integer(c_int) function so2w_f2b(geometry, energy) bind(C)
            import :: c_int, c_double
            real(c_double), intent(in) :: geometry(3, 6)
            real(c_double), intent(out) :: energy
        end function
        integer(c_int) function so2w_pes2b_so3h2(v, energy) bind(C)
            import :: c_int, c_double
            real(c_double), intent(in) :: v(15)
            real(c_double), intent(out) :: energy
        end function
        integer(c_int) function so2w_energy2b_so3h2(p, energy) bind(C)
            import :: c_int, c_double
            real(c_double), intent(in) :: p(58)
            real(c_double), intent(out) :: energy
        end function

        ! Three-body energy.
        integer(c_int) function so2w_so4h4_distance_variables(geometry, v) bind(C)
            import :: c_int, c_double
            real(c_double), intent(in) :: geometry(3, 9)
            real(c_double), intent(out) :: v(36)
        end function
        integer(c_int) function so2w_fi_so4h4(v, p) bind(C)
            import :: c_int, c_double
            real(c_double), intent(in) :: v(36)
            real(c_double), intent(out) :: p(727)
        end function
        integer(c_int) function so2w_f3b(geometry, energy) bind(C)
            import :: c_int, c_double
            real(c_double), intent(in) :: geometry(3, 9)
            real(c_double), intent(out) :: energy
        end function
        integer(c_int) function so2w_pes3b_so4h4(v, energy) bind(C)
            import :: c_int, c_double
            real(c_double), intent(in) :: v(36)
            real(c_double), intent(out) :: energy
        end function
        integer(c_int) function so2w_energy3b_so4h4(p, energy) bind(C)
            import :: c_int, c_double
            real(c_double), intent(in) :: p(727)
            real(c_double), intent(out) :: energy
        end function

        ! Dipoles.
        integer(c_int) function so2w_so2_dipole_inputs(geometry, input) bind(C)
            import :: c_int, c_double
            real(c_double), intent(in) :: geometry(3, 3)
            real(c_double), intent(out) :: input(5, 2)
        end function
        integer(c_int) function so2w_dms_so2(geometry, dipole) bind(C)
            import :: c_int, c_double
            real(c_double), intent(in) :: geometry(3, 3)
            real(c_double), intent(out) :: dipole(3)
        end function
        integer(c_int) function so2w_dipole_so2(input, outputs) bind(C)
            import :: c_int, c_double
            real(c_double), intent(in) :: input(5, 2)
            real(c_double), intent(out) :: outputs(2)
        end function
        integer(c_int) function so2w_so3h2_dipole_inputs(geometry, input) bind(C)
            import :: c_int, c_double
            real(c_double), intent(in) :: geometry(3, 6)
            real(c_double), intent(out) :: input(19, 3)
        end function
        integer(c_int) function so2w_dms2b_so3h2(geometry, dipole) bind(C)
            import :: c_int, c_double
            real(c_double), intent(in) :: geometry(3, 6)
            real(c_double), intent(out) :: dipole(3)
        end function
        integer(c_int) function so2w_dipole2b_so3h2(input, outputs) bind(C)
            import :: c_int, c_double
            real(c_double), intent(in) :: input(19, 3)
            real(c_double), intent(out) :: outputs(3)
        end function
        integer(c_int) function so2w_so4h4_dipole_inputs(geometry, input) bind(C)
            import :: c_int, c_double
            real(c_double), intent(in) :: geometry(3, 9)
            real(c_double), intent(out) :: input(43, 3)
        end function
        integer(c_int) function so2w_dms3b_so4h4(geometry, dipole) bind(C)
            import :: c_int, c_double
            real(c_double), intent(in) :: geometry(3, 9)
            real(c_double), intent(out) :: dipole(3)
        end function
        integer(c_int) function so2w_dipole3b_so4h4(input, outputs) bind(C)
            import :: c_int, c_double
            real(c_double), intent(in) :: input(43, 3)
            real(c_double), intent(out) :: outputs(3)
        end function

        ! The results record of one configuration, bit for bit as the program
        ! writes it: the three energies, then the three dipoles. The terms
        ! called one by one give the same bits.
        integer(c_int) function so2w_evaluate_configuration(cluster, record) bind(C)
            import :: c_int, c_double
            real(c_double), intent(in) :: cluster(3, 9)
            real(c_double), intent(out) :: record(12)
        end function
        ! count configurations at once: energies(term, k), dipoles(component,
        ! term, k); either output may be left out. Each configuration gives
        ! what so2w_evaluate_configuration gives, bit for bit.
        integer(c_int) function so2w_evaluate_batch(count, clusters, energies, dipoles) bind(C)
            import :: c_int, c_double, c_size_t
            integer(c_size_t), value :: count
            real(c_double), intent(in) :: clusters(3, 9, *)
            real(c_double), intent(out), optional :: energies(3, *)
            real(c_double), intent(out), optional :: dipoles(3, 3, *)
        end function
        ! The same on `threads` threads, 0 for the default count.
        integer(c_int) function so2w_evaluate_batch_threads(count, clusters, energies, dipoles, threads) bind(C)
            import :: c_int, c_double, c_size_t
            integer(c_size_t), value :: count
            real(c_double), intent(in) :: clusters(3, 9, *)
            real(c_double), intent(out), optional :: energies(3, *)
            real(c_double), intent(out), optional :: dipoles(3, 3, *)
            integer(c_int), value :: threads
        end function

        ! Energy gradients: the energy of the same level's entry point, bit for
        ! bit, and its gradient with respect to that level's input.
        integer(c_int) function so2w_f_grad(geometry, energy, gradient) bind(C)
            import :: c_int, c_double
            real(c_double), intent(in) :: geometry(3, 3)
            real(c_double), intent(out) :: energy
            real(c_double), intent(out) :: gradient(3, 3)
        end function
        integer(c_int) function so2w_pes_so2_grad(v, energy, dv) bind(C)
            import :: c_int, c_double
            real(c_double), intent(in) :: v(3)
            real(c_double), intent(out) :: energy
            real(c_double), intent(out) :: dv(3)
        end function
        integer(c_int) function so2w_energy_so2_grad(p, energy, dp) bind(C)
            import :: c_int, c_double
            real(c_double), intent(in) :: p(3)
            real(c_double), intent(out) :: energy
            real(c_double), intent(out) :: dp(3)
        end function
        integer(c_int) function so2w_f2b_grad(geometry, energy, gradient) bind(C)
            import :: c_int, c_double
            real(c_double), intent(in) :: geometry(3, 6)
            real(c_double), intent(out) :: energy
            real(c_double), intent(out) :: gradient(3, 6)
        end function
        integer(c_int) function so2w_pes2b_so3h2_grad(v, energy, dv) bind(C)
            import :: c_int, c_double
            real(c_double), intent(in) :: v(15)
            real(c_double), intent(out) :: energy
            real(c_double), intent(out) :: dv(15)
        end function
        integer(c_int) function so2w_energy2b_so3h2_grad(p, energy, dp) bind(C)
            import :: c_int, c_double
            real(c_double), intent(in) :: p(58)
            real(c_double), intent(out) :: energy
            real(c_double), intent(out) :: dp(58)
        end function
        integer(c_int) function so2w_f3b_grad(geometry, energy, gradient) bind(C)
            import :: c_int, c_double
            real(c_double), intent(in) :: geometry(3, 9)
            real(c_double), intent(out) :: energy
            real(c_double), intent(out) :: gradient(3, 9)
        end function
        integer(c_int) function so2w_pes3b_so4h4_grad(v, energy, dv) bind(C)
            import :: c_int, c_double
            real(c_double), intent(in) :: v(36)
            real(c_double), intent(out) :: energy
            real(c_double), intent(out) :: dv(36)
        end function
        integer(c_int) function so2w_energy3b_so4h4_grad(p, energy, dp) bind(C)
            import :: c_int, c_double
            real(c_double), intent(in) :: p(727)
            real(c_double), intent(out) :: energy
            real(c_double), intent(out) :: dp(727)
        end function

        ! The dipole of a geometry entry point, bit for bit, and its Jacobian;
        ! NaN where the dipole is NaN.
        integer(c_int) function so2w_dms_so2_jacobian(geometry, dipole, jacobian) bind(C)
            import :: c_int, c_double
            real(c_double), intent(in) :: geometry(3, 3)
            real(c_double), intent(out) :: dipole(3)
            real(c_double), intent(out) :: jacobian(3, 3, 3)
        end function
        integer(c_int) function so2w_dms2b_so3h2_jacobian(geometry, dipole, jacobian) bind(C)
            import :: c_int, c_double
            real(c_double), intent(in) :: geometry(3, 6)
            real(c_double), intent(out) :: dipole(3)
            real(c_double), intent(out) :: jacobian(3, 3, 6)
        end function
        integer(c_int) function so2w_dms3b_so4h4_jacobian(geometry, dipole, jacobian) bind(C)
            import :: c_int, c_double
            real(c_double), intent(in) :: geometry(3, 9)
            real(c_double), intent(out) :: dipole(3)
            real(c_double), intent(out) :: jacobian(3, 3, 9)
        end function

        ! The total energy (one-body + (two-body A + two-body B)) + three-body
        ! from the terms one by one, and the forces -dE/dx on the nine atoms.
        integer(c_int) function so2w_cluster_energy(cluster, energy) bind(C)
            import :: c_int, c_double
            real(c_double), intent(in) :: cluster(3, 9)
            real(c_double), intent(out) :: energy
        end function
        integer(c_int) function so2w_cluster_energy_forces(cluster, energy, forces) bind(C)
            import :: c_int, c_double
            real(c_double), intent(in) :: cluster(3, 9)
            real(c_double), intent(out) :: energy
            real(c_double), intent(out) :: forces(3, 9)
        end function
        ! count configurations at once, through the block path: energies(k) and
        ! forces(axis, atom, k), those of so2w_cluster_energy_forces bit for
        ! bit.
        integer(c_int) function so2w_cluster_energy_forces_batch(count, clusters, energies, forces) bind(C)
            import :: c_int, c_double, c_size_t
            integer(c_size_t), value :: count
            real(c_double), intent(in) :: clusters(3, 9, *)
            real(c_double), intent(out) :: energies(*)
            real(c_double), intent(out) :: forces(3, 9, *)
        end function
        ! The same on `threads` threads, 0 for the default count.
        integer(c_int) function so2w_cluster_energy_forces_batch_threads(count, clusters, energies, forces, &
                                                                          threads) bind(C)
            import :: c_int, c_double, c_size_t
            integer(c_size_t), value :: count
            real(c_double), intent(in) :: clusters(3, 9, *)
            real(c_double), intent(out) :: energies(*)
            real(c_double), intent(out) :: forces(3, 9, *)
            integer(c_int), value :: threads
        end function
        ! The three dipole terms dipoles(component, term), the two-body one
        ! summed over both waters, and the Jacobian of each over the nine atoms.
        integer(c_int) function so2w_cluster_dipole_jacobians(cluster, dipoles, one_body_jacobian, &
                                                              two_body_jacobian, three_body_jacobian) bind(C)
            import :: c_int, c_double
            real(c_double), intent(in) :: cluster(3, 9)
            real(c_double), intent(out) :: dipoles(3, 3)
            real(c_double), intent(out) :: one_body_jacobian(3, 3, 9)
            real(c_double), intent(out) :: two_body_jacobian(3, 3, 9)
            real(c_double), intent(out) :: three_body_jacobian(3, 3, 9)
        end function

        ! Vibrational spectra (so2w.h describes the arguments). extra is
        ! c_null_funptr or c_funloc of a bind(C) function
        !   integer(c_int) function extra(user, coordinates, geometry, energy, gradient, dipole, jacobian)
        ! with user (type(c_ptr), value), coordinates (integer(c_size_t), value),
        ! geometry(coordinates), energy, gradient(coordinates), dipole(3) and
        ! jacobian (type(c_ptr), value: c_null_ptr when no Jacobian is asked).
        ! Pass masses as c_null_ptr or c_loc of an array of one mass per atom.
        integer(c_int) function so2w_harmonic(atoms, geometry, units, masses, step, extra, user, vibrations, &
                                              wavenumbers, intensities, reduced_masses, modes, &
                                              projected_eigenvalues) bind(C)
            import :: c_int, c_double, c_size_t, c_ptr, c_funptr
            integer(c_size_t), value :: atoms
            real(c_double), intent(in) :: geometry(3, atoms)
            real(c_double), intent(in) :: units(3)
            type(c_ptr), value :: masses
            real(c_double), value :: step
            type(c_funptr), value :: extra
            type(c_ptr), value :: user
            integer(c_size_t), intent(out) :: vibrations
            real(c_double), intent(out) :: wavenumbers(3 * atoms)
            real(c_double), intent(out) :: intensities(3 * atoms)
            real(c_double), intent(out) :: reduced_masses(3 * atoms)
            real(c_double), intent(out) :: modes(3 * atoms, 3 * atoms)
            real(c_double), intent(out) :: projected_eigenvalues(3 * atoms)
        end function
        ! displacements, energy, gradient, largest_gradient and flags may be
        ! c_null_ptr or c_loc of a variable or array of the size so2w.h states.
        integer(c_int) function so2w_harmonic_analysis(atoms, geometry, units, masses, step, stencil, &
                                                       stationary_gradient, extra, user, vibrations, wavenumbers, &
                                                       intensities, reduced_masses, modes, projected_eigenvalues, &
                                                       displacements, energy, gradient, largest_gradient, &
                                                       flags) bind(C)
            import :: c_int, c_double, c_size_t, c_ptr, c_funptr
            integer(c_size_t), value :: atoms
            real(c_double), intent(in) :: geometry(3, atoms)
            real(c_double), intent(in) :: units(3)
            type(c_ptr), value :: masses
            real(c_double), value :: step
            integer(c_int), value :: stencil
            real(c_double), value :: stationary_gradient
            type(c_funptr), value :: extra
            type(c_ptr), value :: user
            integer(c_size_t), intent(out) :: vibrations
            real(c_double), intent(out) :: wavenumbers(3 * atoms)
            real(c_double), intent(out) :: intensities(3 * atoms)
            real(c_double), intent(out) :: reduced_masses(3 * atoms)
            real(c_double), intent(out) :: modes(3 * atoms, 3 * atoms)
            real(c_double), intent(out) :: projected_eigenvalues(3 * atoms)
            type(c_ptr), value :: displacements, energy, gradient, largest_gradient, flags
        end function
        ! VPT2 at a minimum. Matrices are 3 atoms x 3 atoms of which the first
        ! modes x modes values are used (element (i, j) at i + modes j);
        ! zero_point_constant_cm, evaluations and the resonance outputs may be
        ! c_null_ptr (with resonance_capacity 0); resonance_modes holds 3
        ! 0-based mode indices per resonance.
        integer(c_int) function so2w_anharmonic(atoms, geometry, units, masses, step, stencil, &
                                                stationary_gradient, anharmonic_step, extra, user, modes, &
                                                harmonic_cm, fundamentals_cm, overtones_cm, combinations_cm, x_cm, &
                                                zero_point_cm, mode_flags, zero_point_constant_cm, evaluations, &
                                                resonance_capacity, resonance_count, resonance_kinds, &
                                                resonance_modes, resonance_gaps_cm, resonance_couplings_cm) bind(C)
            import :: c_int, c_double, c_size_t, c_ptr, c_funptr
            integer(c_size_t), value :: atoms
            real(c_double), intent(in) :: geometry(3, atoms)
            real(c_double), intent(in) :: units(3)
            type(c_ptr), value :: masses
            real(c_double), value :: step
            integer(c_int), value :: stencil
            real(c_double), value :: stationary_gradient, anharmonic_step
            type(c_funptr), value :: extra
            type(c_ptr), value :: user
            integer(c_size_t), intent(out) :: modes
            real(c_double), intent(out) :: harmonic_cm(3 * atoms), fundamentals_cm(3 * atoms), overtones_cm(3 * atoms)
            real(c_double), intent(out) :: combinations_cm(3 * atoms, 3 * atoms), x_cm(3 * atoms, 3 * atoms)
            real(c_double), intent(out) :: zero_point_cm
            integer(c_int), intent(out) :: mode_flags(3 * atoms)
            type(c_ptr), value :: zero_point_constant_cm, evaluations
            integer(c_size_t), value :: resonance_capacity
            type(c_ptr), value :: resonance_count, resonance_kinds, resonance_modes, resonance_gaps_cm, &
                                  resonance_couplings_cm
        end function
        integer(c_int) function c_intensities_omitted(atoms, geometry, reason, capacity) &
            bind(C, name="so2w_intensities_omitted")
            import :: c_int, c_double, c_size_t, c_char
            integer(c_size_t), value :: atoms
            real(c_double), intent(in) :: geometry(3, atoms)
            character(kind=c_char), intent(out) :: reason(*)
            integer(c_size_t), value :: capacity
        end function
        integer(c_int) function so2w_dynamics(atoms, geometry, units, masses, extra, user, time_step_fs, steps, &
                                              record_every, temperature_k, seed, trajectories, threads, records, &
                                              energies, dipoles) bind(C)
            import :: c_int, c_int64_t, c_double, c_size_t, c_ptr, c_funptr
            integer(c_size_t), value :: atoms
            real(c_double), intent(in) :: geometry(3, atoms)
            real(c_double), intent(in) :: units(3)
            type(c_ptr), value :: masses
            type(c_funptr), value :: extra
            type(c_ptr), value :: user
            real(c_double), value :: time_step_fs
            integer(c_size_t), value :: steps, record_every
            real(c_double), value :: temperature_k
            integer(c_int64_t), value :: seed
            integer(c_size_t), value :: trajectories
            integer(c_int), value :: threads
            integer(c_size_t), value :: records
            real(c_double), intent(out) :: energies(3, records, trajectories)
            real(c_double), intent(out) :: dipoles(3, records, trajectories)
        end function
        integer(c_int) function so2w_sampled_dynamics(atoms, geometry, units, masses, extra, user, time_step_fs, &
                                                      steps, record_every, temperature_k, sampling, seed, &
                                                      trajectories, threads, records, energies, dipoles) bind(C)
            import :: c_int, c_int64_t, c_double, c_size_t, c_ptr, c_funptr
            integer(c_size_t), value :: atoms
            real(c_double), intent(in) :: geometry(3, atoms)
            real(c_double), intent(in) :: units(3)
            type(c_ptr), value :: masses
            type(c_funptr), value :: extra
            type(c_ptr), value :: user
            real(c_double), value :: time_step_fs
            integer(c_size_t), value :: steps, record_every
            real(c_double), value :: temperature_k
            integer(c_int), value :: sampling
            integer(c_int64_t), value :: seed
            integer(c_size_t), value :: trajectories
            integer(c_int), value :: threads
            integer(c_size_t), value :: records
            real(c_double), intent(out) :: energies(3, records, trajectories)
            real(c_double), intent(out) :: dipoles(3, records, trajectories)
        end function
        integer(c_int) function so2w_corrected_ir_spectrum(series, records, dipoles, time_step_fs, correction, &
                                                           temperature_k, points, wavenumbers, intensities, &
                                                           resolution_cm) bind(C)
            import :: c_int, c_double, c_size_t
            integer(c_size_t), value :: series, records
            real(c_double), intent(in) :: dipoles(3, records, series)
            real(c_double), value :: time_step_fs
            integer(c_int), value :: correction
            real(c_double), value :: temperature_k
            integer(c_size_t), value :: points
            real(c_double), intent(out) :: wavenumbers(points)
            real(c_double), intent(out) :: intensities(points)
            real(c_double), intent(out) :: resolution_cm
        end function
        integer(c_int) function so2w_ir_spectrum(series, records, dipoles, time_step_fs, temperature_k, points, &
                                                 wavenumbers, intensities, resolution_cm) bind(C)
            import :: c_int, c_double, c_size_t
            integer(c_size_t), value :: series, records
            real(c_double), intent(in) :: dipoles(3, records, series)
            real(c_double), value :: time_step_fs, temperature_k
            integer(c_size_t), value :: points
            real(c_double), intent(out) :: wavenumbers(points)
            real(c_double), intent(out) :: intensities(points)
            real(c_double), intent(out) :: resolution_cm
        end function
    end interface

contains

    ! The message of the last failed call on this thread, "" if none failed.
    function so2w_last_error() result(message)
        character(len=:), allocatable :: message
        message = from_c_string(c_last_error())
    end function

    ! The directory that takes the place of "../weights/"; trailing blanks
    ! are dropped. Fails once the root is fixed.
    integer(c_int) function so2w_set_parameter_root(root)
        character(len=*), intent(in) :: root
        so2w_set_parameter_root = c_set_parameter_root(trim(root)//c_null_char)
    end function

    ! The root in use; asking fixes it.
    function so2w_parameter_root() result(root)
        character(len=:), allocatable :: root
        root = from_c_string(c_parameter_root())
    end function

    ! The version of the library, "major.minor.patch".
    function so2w_version() result(version)
        character(len=:), allocatable :: version
        version = from_c_string(c_version())
    end function

    ! Why so2w_harmonic_analysis leaves the intensities out at this geometry,
    ! one line, or "" where it gives them.
    integer(c_int) function so2w_intensities_omitted(atoms, geometry, reason)
        integer(c_size_t), intent(in) :: atoms
        real(c_double), intent(in) :: geometry(3, atoms)
        character(len=:), allocatable, intent(out) :: reason
        character(kind=c_char) :: buffer(512)
        integer :: length, i
        buffer = c_null_char
        so2w_intensities_omitted = c_intensities_omitted(atoms, geometry, buffer, size(buffer, kind=c_size_t))
        length = 0
        do while (length < size(buffer))
            if (buffer(length + 1) == c_null_char) exit
            length = length + 1
        end do
        allocate (character(len=length) :: reason)
        do i = 1, length
            reason(i:i) = buffer(i)
        end do
    end function

    function from_c_string(pointer) result(text)
        type(c_ptr), intent(in) :: pointer
        character(len=:), allocatable :: text
        character(kind=c_char), pointer :: characters(:)
        integer :: length, i
        length = int(c_strlen(pointer))
        call c_f_pointer(pointer, characters, [length])
        allocate (character(len=length) :: text)
        do i = 1, length
            text(i:i) = characters(i)
        end do
    end function

end module so2w
