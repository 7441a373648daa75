! Checks the Fortran bindings against each other on the geometries of a
! configuration file, and against the program's results file for them when
! one is given:
!   so2w_fortran_module_check WEIGHTS_DIRECTORY CONFIGURATION_FILE [RESULTS_FILE]
! so2w_evaluate_configuration must give the records of the results file, the
! batch and the terms called one by one must give them bit for bit, and so
! must the batch energies and forces those of one configuration; every
! intermediate level must give the energy of its geometry level; the raw
! dipole network outputs must have the length of the rotated dipole; the
! gradients and Jacobians must give the energies and dipoles of their terms,
! add up to the cluster's forces and Jacobians, and match central
! differences in the documented array layout. Exits with a message on
! standard error at the first mismatch.
program check_module
    use, intrinsic :: iso_c_binding, only: c_double, c_int, c_int64_t, c_null_funptr, c_null_ptr, c_size_t
    use, intrinsic :: iso_fortran_env, only: int64
    use so2w
    implicit none

    character(len=4096) :: weights, path, results
    real(c_double), allocatable :: clusters(:, :, :), records(:, :), energies(:, :), dipoles(:, :, :), written(:, :)
    integer :: n, k

    if (command_argument_count() /= 2 .and. command_argument_count() /= 3) &
        error stop "usage: so2w_fortran_module_check WEIGHTS CONFIGURATIONS [RESULTS]"
    call get_command_argument(1, weights)
    call get_command_argument(2, path)
    call check(so2w_set_parameter_root(weights), "so2w_set_parameter_root")
    if (so2w_parameter_root() /= trim(weights)//"/") error stop "so2w_parameter_root: not the root that was set"

    call read_clusters(trim(path), clusters)
    n = size(clusters, 3)
    allocate (records(12, n), energies(3, n), dipoles(3, 3, n))
    do k = 1, n
        call check(so2w_evaluate_configuration(clusters(:, :, k), records(:, k)), "so2w_evaluate_configuration")
        call check_terms(clusters(:, :, k), records(:, k))
        call check_levels(clusters(:, :, k))
        ! The central differences' step suits the small networks of the
        ! two-argument runs, not trained-size ones.
        call check_gradients(clusters(:, :, k), command_argument_count() == 2)
        call check_jacobians(clusters(:, :, k), command_argument_count() == 2)
    end do
    if (command_argument_count() == 3) then
        call get_command_argument(3, results)
        call read_results(trim(results), n, written)
        do k = 1, n
            call expect_same_value(records(:, k), written(:, k), "so2w_evaluate_configuration against the results file")
        end do
    end if

    call check(so2w_evaluate_batch(int(n, c_size_t), clusters, energies, dipoles), "so2w_evaluate_batch")
    do k = 1, n
        call expect_equal(energies(:, k), records(1:3, k), "batch energies")
        call expect_equal(reshape(dipoles(:, :, k), [9]), records(4:12, k), "batch dipoles")
    end do
    energies = 0
    call check(so2w_evaluate_batch(int(n, c_size_t), clusters, energies=energies), "so2w_evaluate_batch")
    call expect_equal(energies(:, n), records(1:3, n), "batch energies without dipoles")

    ! One thread and the default count give the same bits.
    energies = 0
    dipoles = 0
    call check(so2w_evaluate_batch_threads(int(n, c_size_t), clusters, energies, dipoles, 1_c_int), &
               "so2w_evaluate_batch_threads")
    do k = 1, n
        call expect_equal(energies(:, k), records(1:3, k), "batch energies on one thread")
        call expect_equal(reshape(dipoles(:, :, k), [9]), records(4:12, k), "batch dipoles on one thread")
    end do
    call check_thread_count()

    call check_batch_forces(clusters)
    call check_sampling_and_corrections(clusters(:, 1:3, 1))

    if (so2w_set_parameter_root(weights) /= SO2W_ERROR) error stop "so2w_set_parameter_root: accepted after loading"
    if (index(so2w_last_error(), "parameter root") == 0) error stop "so2w_last_error: " // so2w_last_error()
    deallocate (clusters, records, energies, dipoles)
    if (allocated(written)) deallocate (written)

contains

    subroutine check(status, name)
        integer(c_int), intent(in) :: status
        character(len=*), intent(in) :: name
        if (status /= SO2W_OK) error stop name // ": " // so2w_last_error()
    end subroutine

    logical function same_bits(a, b)
        real(c_double), intent(in) :: a(:), b(:)
        same_bits = all(transfer(a, 0_int64, size(a)) == transfer(b, 0_int64, size(b)))
    end function

    ! Equal bit for bit.
    subroutine expect_equal(actual, expected, name)
        real(c_double), intent(in) :: actual(:), expected(:)
        character(len=*), intent(in) :: name
        if (any(transfer(actual, 0_int64, size(actual)) /= transfer(expected, 0_int64, size(expected)))) then
            write (0, '(a, ":", /, (2es26.17))') name, [actual, expected]
            error stop "values differ"
        end if
    end subroutine

    ! Equal bit for bit but for the sign of a zero, which the results file
    ! does not write (adding +0 makes a -0 +0); its 17 significant digits
    ! name every other double.
    subroutine expect_same_value(actual, expected, name)
        real(c_double), intent(in) :: actual(:), expected(:)
        character(len=*), intent(in) :: name
        if (any(transfer(actual + 0d0, 0_int64, size(actual)) /= transfer(expected + 0d0, 0_int64, size(expected)))) then
            write (0, '(a, ":", /, (2es26.17))') name, [actual, expected]
            error stop "values differ"
        end if
    end subroutine

    ! Equal within a relative tolerance, or an absolute floor near zero.
    subroutine expect_within(actual, expected, relative, absolute, name)
        real(c_double), intent(in) :: actual(:), expected(:), relative, absolute
        character(len=*), intent(in) :: name
        if (any(abs(actual - expected) > max(relative * abs(expected), absolute))) then
            write (0, '(a, ":", /, (2es26.17))') name, [actual, expected]
            error stop "values differ"
        end if
    end subroutine

    ! The default thread count is what was set, and back to its first value
    ! after 0; a negative count is refused; the version is major.minor.patch.
    subroutine check_thread_count()
        integer(c_int) :: first, now
        character(len=:), allocatable :: version
        call check(so2w_threads(first), "so2w_threads")
        if (first < 1) error stop "so2w_threads: no thread"
        call check(so2w_set_threads(3_c_int), "so2w_set_threads")
        call check(so2w_threads(now), "so2w_threads")
        if (now /= 3) error stop "so2w_threads: not the count that was set"
        call check(so2w_set_threads(0_c_int), "so2w_set_threads")
        call check(so2w_threads(now), "so2w_threads")
        if (now /= first) error stop "so2w_threads: not the default after 0"
        if (so2w_set_threads(-1_c_int) /= SO2W_INVALID_ARGUMENT) error stop "so2w_set_threads: accepted -1"
        ! Taken once, not called in both operands of .or., where the compiler
        ! may leave the second call out.
        version = so2w_version()
        if (verify(version, "0123456789.") /= 0 .or. len(version) < 5) error stop "so2w_version: " // version
    end subroutine

    ! On the monomer: so2w_sampled_dynamics with classical sampling is
    ! so2w_dynamics and Wigner sampling differs; so2w_corrected_ir_spectrum
    ! with the harmonic correction is so2w_ir_spectrum at the temperature,
    ! and the standard one differs.
    subroutine check_sampling_and_corrections(monomer)
        real(c_double), intent(in) :: monomer(3, 3)
        integer(c_size_t), parameter :: steps = 8, records = 9, points = 17
        real(c_double), parameter :: units(3) = [1d-10, 1.602176634d-19, 1.602176634d-29]
        real(c_double) :: energies(3, records, 2), dipoles(3, records, 2)
        real(c_double) :: classical_energies(3, records, 2), classical_dipoles(3, records, 2)
        real(c_double) :: wigner_energies(3, records, 2), wigner_dipoles(3, records, 2)
        real(c_double) :: wavenumbers(points), harmonic(points), corrected(points), resolution
        call check(so2w_dynamics(3_c_size_t, monomer, units, c_null_ptr, c_null_funptr, c_null_ptr, 0.25d0, steps, &
                                 1_c_size_t, 20d0, 5_c_int64_t, 2_c_size_t, 1_c_int, records, energies, dipoles), &
                   "so2w_dynamics")
        call check(so2w_sampled_dynamics(3_c_size_t, monomer, units, c_null_ptr, c_null_funptr, c_null_ptr, 0.25d0, &
                                         steps, 1_c_size_t, 20d0, SO2W_SAMPLING_CLASSICAL, 5_c_int64_t, 2_c_size_t, &
                                         1_c_int, records, classical_energies, classical_dipoles), &
                   "so2w_sampled_dynamics")
        call expect_equal(reshape(classical_energies, [size(energies)]), reshape(energies, [size(energies)]), &
                          "classical sampling against so2w_dynamics")
        call check(so2w_sampled_dynamics(3_c_size_t, monomer, units, c_null_ptr, c_null_funptr, c_null_ptr, 0.25d0, &
                                         steps, 1_c_size_t, 20d0, SO2W_SAMPLING_WIGNER, 5_c_int64_t, 2_c_size_t, &
                                         1_c_int, records, wigner_energies, wigner_dipoles), "so2w_sampled_dynamics")
        if (same_bits(reshape(wigner_energies, [size(energies)]), reshape(energies, [size(energies)]))) &
            error stop "so2w_sampled_dynamics: Wigner sampling gave the classical run"
        call check(so2w_ir_spectrum(2_c_size_t, records, dipoles, 0.25d0, 300d0, points, wavenumbers, harmonic, &
                                    resolution), "so2w_ir_spectrum")
        call check(so2w_corrected_ir_spectrum(2_c_size_t, records, dipoles, 0.25d0, SO2W_CORRECTION_HARMONIC, &
                                              300d0, points, wavenumbers, corrected, resolution), &
                   "so2w_corrected_ir_spectrum")
        call expect_equal(corrected, harmonic, "the harmonic correction against so2w_ir_spectrum")
        call check(so2w_corrected_ir_spectrum(2_c_size_t, records, dipoles, 0.25d0, SO2W_CORRECTION_STANDARD, &
                                              300d0, points, wavenumbers, corrected, resolution), &
                   "so2w_corrected_ir_spectrum")
        if (same_bits(corrected, harmonic)) &
            error stop "so2w_corrected_ir_spectrum: the standard correction is the harmonic"
    end subroutine

    ! The batch energies and forces are those of the configuration entry
    ! point, bit for bit.
    subroutine check_batch_forces(clusters)
        real(c_double), intent(in) :: clusters(:, :, :)
        real(c_double) :: energies(size(clusters, 3)), forces(3, 9, size(clusters, 3)), e, expected(3, 9)
        real(c_double) :: threaded_energies(size(clusters, 3)), threaded_forces(3, 9, size(clusters, 3))
        integer :: k
        call check(so2w_cluster_energy_forces_batch(int(size(clusters, 3), c_size_t), clusters, energies, forces), &
                   "so2w_cluster_energy_forces_batch")
        call check(so2w_cluster_energy_forces_batch_threads(int(size(clusters, 3), c_size_t), clusters, &
                                                            threaded_energies, threaded_forces, 2_c_int), &
                   "so2w_cluster_energy_forces_batch_threads")
        call expect_equal(threaded_energies, energies, "batch energies on two threads")
        call expect_equal(reshape(threaded_forces, [27 * size(clusters, 3)]), reshape(forces, [27 * size(clusters, 3)]), &
                          "batch forces on two threads")
        do k = 1, size(clusters, 3)
            call check(so2w_cluster_energy_forces(clusters(:, :, k), e, expected), "so2w_cluster_energy_forces")
            call expect_equal([energies(k)], [e], "batch energy")
            call expect_equal(reshape(forces(:, :, k), [27]), reshape(expected, [27]), "batch forces")
        end do
    end subroutine

    subroutine expect_close(actual, expected, name)
        real(c_double), intent(in) :: actual(:), expected(:)
        character(len=*), intent(in) :: name
        call expect_within(actual, expected, 1d-12, 1d-300, name)
    end subroutine

    ! The six terms called one by one, combined as the program combines them,
    ! give the record bit for bit.
    subroutine check_terms(cluster, record)
        real(c_double), intent(in) :: cluster(3, 9), record(12)
        real(c_double) :: dimer_a(3, 6), dimer_b(3, 6), a, b, e1, e3, d1(3), p(3), q(3), d3(3)
        dimer_a = cluster(:, [1, 2, 3, 4, 6, 7])
        dimer_b = cluster(:, [1, 2, 3, 5, 8, 9])
        call check(so2w_f(cluster(:, 1:3), e1), "so2w_f")
        call check(so2w_f2b(dimer_a, a), "so2w_f2b")
        call check(so2w_f2b(dimer_b, b), "so2w_f2b")
        call check(so2w_f3b(cluster, e3), "so2w_f3b")
        call check(so2w_dms_so2(cluster(:, 1:3), d1), "so2w_dms_so2")
        call check(so2w_dms2b_so3h2(dimer_a, p), "so2w_dms2b_so3h2")
        call check(so2w_dms2b_so3h2(dimer_b, q), "so2w_dms2b_so3h2")
        call check(so2w_dms3b_so4h4(cluster, d3), "so2w_dms3b_so4h4")
        call expect_equal([e1, a + b, e3, d1, p + q, d3], record, "terms one by one")
    end subroutine

    ! The gradients give the energies of their terms, add up to the forces of
    ! the cluster, and are laid out as the geometries: gradient(axis, atom).
    subroutine check_gradients(cluster, with_differences)
        real(c_double), intent(in) :: cluster(3, 9)
        logical, intent(in) :: with_differences
        integer, parameter :: a_atoms(6) = [1, 2, 3, 4, 6, 7], b_atoms(6) = [1, 2, 3, 5, 8, 9]
        real(c_double) :: e1, a, b, e3, e, e_total, g1(3, 3), ga(3, 6), gb(3, 6), g3(3, 9), total(3, 9), forces(3, 9)
        real(c_double) :: v1(3), dv1(3), p1(3), dp1(3), v3(36), dv3(36), moved(3, 9), plus, minus
        real(c_double), parameter :: h = 1d-4

        call check(so2w_f_grad(cluster(:, 1:3), e1, g1), "so2w_f_grad")
        call check(so2w_f(cluster(:, 1:3), e), "so2w_f")
        call expect_equal([e1], [e], "so2w_f_grad energy")
        call check(so2w_f2b_grad(cluster(:, a_atoms), a, ga), "so2w_f2b_grad")
        call check(so2w_f2b(cluster(:, a_atoms), e), "so2w_f2b")
        call expect_equal([a], [e], "so2w_f2b_grad energy")
        call check(so2w_f2b_grad(cluster(:, b_atoms), b, gb), "so2w_f2b_grad")
        call check(so2w_f3b_grad(cluster, e3, g3), "so2w_f3b_grad")
        call check(so2w_f3b(cluster, e), "so2w_f3b")
        call expect_equal([e3], [e], "so2w_f3b_grad energy")

        ! The order in which the library adds the terms.
        total = 0
        total(:, 1:3) = g1
        total(:, a_atoms) = total(:, a_atoms) + ga
        total(:, b_atoms) = total(:, b_atoms) + gb
        call check(so2w_cluster_energy_forces(cluster, e_total, forces), "so2w_cluster_energy_forces")
        call expect_equal([e_total], [(e1 + (a + b)) + e3], "so2w_cluster_energy_forces energy")
        call expect_equal(reshape(forces, [27]), reshape(-(total + g3), [27]), "so2w_cluster_energy_forces forces")
        call check(so2w_cluster_energy(cluster, e), "so2w_cluster_energy")
        call expect_equal([e], [e_total], "so2w_cluster_energy")

        ! The y of O4 (atom 5) moved both ways.
        if (with_differences) then
            moved = cluster
            moved(2, 5) = cluster(2, 5) + h
            call check(so2w_f3b(moved, plus), "so2w_f3b")
            moved(2, 5) = cluster(2, 5) - h
            call check(so2w_f3b(moved, minus), "so2w_f3b")
            call expect_within([g3(2, 5)], [(plus - minus) / (2 * h)], 1d-5, 1d-9, "so2w_f3b_grad(2, 5)")
        end if

        call check(so2w_so2_distance_variables(cluster(:, 1:3), v1), "so2w_so2_distance_variables")
        call check(so2w_pes_so2_grad(v1, e, dv1), "so2w_pes_so2_grad")
        call expect_equal([e], [e1], "so2w_pes_so2_grad energy")
        call check(so2w_fi_so2(v1, p1), "so2w_fi_so2")
        call check(so2w_energy_so2_grad(p1, e, dp1), "so2w_energy_so2_grad")
        call expect_equal([e], [e1], "so2w_energy_so2_grad energy")
        call check(so2w_so4h4_distance_variables(cluster, v3), "so2w_so4h4_distance_variables")
        call check(so2w_pes3b_so4h4_grad(v3, e, dv3), "so2w_pes3b_so4h4_grad")
        call expect_equal([e], [e3], "so2w_pes3b_so4h4_grad energy")
    end subroutine

    ! The Jacobians give the dipoles of their terms, add up to those of the
    ! cluster, and are laid out as jacobian(component, axis, atom).
    subroutine check_jacobians(cluster, with_differences)
        real(c_double), intent(in) :: cluster(3, 9)
        logical, intent(in) :: with_differences
        integer, parameter :: a_atoms(6) = [1, 2, 3, 4, 6, 7], b_atoms(6) = [1, 2, 3, 5, 8, 9]
        real(c_double) :: d1(3), p(3), q(3), d3(3), d(3), j1(3, 3, 3), ja(3, 3, 6), jb(3, 3, 6), j3(3, 3, 9)
        real(c_double) :: dipoles(3, 3), c1(3, 3, 9), c2(3, 3, 9), c3(3, 3, 9), expected(3, 3, 9)
        real(c_double) :: moved(3, 9), plus(3), minus(3)
        real(c_double), parameter :: h = 1d-4

        call check(so2w_dms_so2_jacobian(cluster(:, 1:3), d1, j1), "so2w_dms_so2_jacobian")
        call check(so2w_dms_so2(cluster(:, 1:3), d), "so2w_dms_so2")
        call expect_equal(d1, d, "so2w_dms_so2_jacobian dipole")
        call check(so2w_dms2b_so3h2_jacobian(cluster(:, a_atoms), p, ja), "so2w_dms2b_so3h2_jacobian")
        call check(so2w_dms2b_so3h2(cluster(:, a_atoms), d), "so2w_dms2b_so3h2")
        call expect_equal(p, d, "so2w_dms2b_so3h2_jacobian dipole")
        call check(so2w_dms2b_so3h2_jacobian(cluster(:, b_atoms), q, jb), "so2w_dms2b_so3h2_jacobian")
        call check(so2w_dms3b_so4h4_jacobian(cluster, d3, j3), "so2w_dms3b_so4h4_jacobian")
        call check(so2w_dms3b_so4h4(cluster, d), "so2w_dms3b_so4h4")
        call expect_equal(d3, d, "so2w_dms3b_so4h4_jacobian dipole")

        call check(so2w_cluster_dipole_jacobians(cluster, dipoles, c1, c2, c3), "so2w_cluster_dipole_jacobians")
        call expect_equal(reshape(dipoles, [9]), [d1, p + q, d3], "so2w_cluster_dipole_jacobians dipoles")
        expected = 0
        expected(:, :, 1:3) = j1
        call expect_equal(reshape(c1, [81]), reshape(expected, [81]), "one-body cluster Jacobian")
        expected = 0
        expected(:, :, a_atoms) = expected(:, :, a_atoms) + ja
        expected(:, :, b_atoms) = expected(:, :, b_atoms) + jb
        call expect_equal(reshape(c2, [81]), reshape(expected, [81]), "two-body cluster Jacobian")
        call expect_equal(reshape(c3, [81]), reshape(j3, [81]), "three-body cluster Jacobian")

        ! The x of H3 (atom 8) moved both ways.
        if (with_differences) then
            moved = cluster
            moved(1, 8) = cluster(1, 8) + h
            call check(so2w_dms3b_so4h4(moved, plus), "so2w_dms3b_so4h4")
            moved(1, 8) = cluster(1, 8) - h
            call check(so2w_dms3b_so4h4(moved, minus), "so2w_dms3b_so4h4")
            call expect_within(j3(:, 1, 8), (plus - minus) / (2 * h), 1d-5, 1d-9, &
                               "so2w_dms3b_so4h4_jacobian(:, 1, 8)")
        end if
    end subroutine

    ! Distance variables, invariant vectors and dipole input arrays.
    subroutine check_levels(cluster)
        real(c_double), intent(in) :: cluster(3, 9)
        real(c_double) :: dimer(3, 6), e, e_v, e_p, v1(3), p1(3), v2(15), p2(58), v3(36), p3(727)
        real(c_double) :: in1(5, 2), in2(19, 3), in3(43, 3), n1(2), n(3), d(3)

        call check(so2w_f(cluster(:, 1:3), e), "so2w_f")
        call check(so2w_so2_distance_variables(cluster(:, 1:3), v1), "so2w_so2_distance_variables")
        call check(so2w_pes_so2(v1, e_v), "so2w_pes_so2")
        call check(so2w_fi_so2(v1, p1), "so2w_fi_so2")
        call check(so2w_energy_so2(p1, e_p), "so2w_energy_so2")
        call expect_equal([e_v, e_p], [e, e], "one-body energy levels")

        dimer = cluster(:, [1, 2, 3, 4, 6, 7])
        call check(so2w_f2b(dimer, e), "so2w_f2b")
        call check(so2w_so3h2_distance_variables(dimer, v2), "so2w_so3h2_distance_variables")
        call check(so2w_pes2b_so3h2(v2, e_v), "so2w_pes2b_so3h2")
        call check(so2w_fi_so3h2(v2, p2), "so2w_fi_so3h2")
        call check(so2w_energy2b_so3h2(p2, e_p), "so2w_energy2b_so3h2")
        call expect_equal([e_v, e_p / 1000], [e, e], "two-body energy levels")

        call check(so2w_f3b(cluster, e), "so2w_f3b")
        call check(so2w_so4h4_distance_variables(cluster, v3), "so2w_so4h4_distance_variables")
        call check(so2w_pes3b_so4h4(v3, e_v), "so2w_pes3b_so4h4")
        call check(so2w_fi_so4h4(v3, p3), "so2w_fi_so4h4")
        call check(so2w_energy3b_so4h4(p3, e_p), "so2w_energy3b_so4h4")
        call expect_equal([e_v, e_p / 1000], [e, e], "three-body energy levels")

        ! The rotations back into the input frame keep the dipole's length.
        call check(so2w_so2_dipole_inputs(cluster(:, 1:3), in1), "so2w_so2_dipole_inputs")
        call check(so2w_dipole_so2(in1, n1), "so2w_dipole_so2")
        call check(so2w_dms_so2(cluster(:, 1:3), d), "so2w_dms_so2")
        call expect_close([norm2(d)], [norm2(n1)], "one-body dipole length")
        call check(so2w_so3h2_dipole_inputs(dimer, in2), "so2w_so3h2_dipole_inputs")
        call check(so2w_dipole2b_so3h2(in2, n), "so2w_dipole2b_so3h2")
        call check(so2w_dms2b_so3h2(dimer, d), "so2w_dms2b_so3h2")
        call expect_close([norm2(d)], [norm2(n)], "two-body dipole length")
        call check(so2w_so4h4_dipole_inputs(cluster, in3), "so2w_so4h4_dipole_inputs")
        call check(so2w_dipole3b_so4h4(in3, n), "so2w_dipole3b_so4h4")
        call check(so2w_dms3b_so4h4(cluster, d), "so2w_dms3b_so4h4")
        call expect_close([norm2(d)], [norm2(n)], "three-body dipole length")
    end subroutine

    ! The n records of a results file, two lines of six 23-character fields
    ! each; an exponent of three digits has no letter, as E editing reads it.
    subroutine read_results(file, n, written)
        character(len=*), intent(in) :: file
        integer, intent(in) :: n
        real(c_double), allocatable, intent(out) :: written(:, :)
        integer :: unit, k
        allocate (written(12, n))
        open (newunit=unit, file=file, status="old", action="read")
        do k = 1, n
            read (unit, '(6(e23.16, 1x))') written(1:6, k)
            read (unit, '(6(e23.16, 1x))') written(7:12, k)
        end do
        close (unit)
    end subroutine

    ! Every block of a configuration file: a count of 9, then nine records of
    ! a symbol and x, y, z.
    subroutine read_clusters(file, clusters)
        character(len=*), intent(in) :: file
        real(c_double), allocatable, intent(out) :: clusters(:, :, :)
        character(len=2) :: symbol
        integer :: unit, count, blocks, atom, k, status

        open (newunit=unit, file=file, status="old", action="read")
        blocks = 0
        do
            read (unit, *, iostat=status) count
            if (status /= 0) exit
            do atom = 1, count
                read (unit, *)
            end do
            blocks = blocks + 1
        end do
        rewind (unit)
        allocate (clusters(3, 9, blocks))
        do k = 1, blocks
            read (unit, *) count
            do atom = 1, 9
                read (unit, *) symbol, clusters(:, atom, k)
            end do
        end do
        close (unit)
    end subroutine

end program check_module
