! Checks the Fortran bindings against each other on the geometries of a
! configuration file:
!   so2w_fortran_module_check WEIGHTS_DIRECTORY CONFIGURATION_FILE
! The terms called one by one must give the results record of
! so2w_evaluate_configuration bit for bit, every intermediate level must give
! the energy of its geometry level, the raw dipole network outputs must have
! the length of the rotated dipole, and the batch must agree with the
! records. Exits with a message on standard error at the first mismatch.
program check_module
    use, intrinsic :: iso_c_binding, only: c_double, c_int, c_size_t
    use, intrinsic :: iso_fortran_env, only: int64
    use so2w
    implicit none

    character(len=4096) :: weights, path
    real(c_double), allocatable :: clusters(:, :, :), records(:, :), energies(:, :), dipoles(:, :, :)
    integer :: n, k

    if (command_argument_count() /= 2) error stop "usage: so2w_fortran_module_check WEIGHTS CONFIGURATIONS"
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
    end do

    call check(so2w_evaluate_batch(int(n, c_size_t), clusters, energies, dipoles), "so2w_evaluate_batch")
    do k = 1, n
        call expect_close(energies(:, k), records(1:3, k), "batch energies")
        call expect_close(reshape(dipoles(:, :, k), [9]), records(4:12, k), "batch dipoles")
    end do
    energies = 0
    call check(so2w_evaluate_batch(int(n, c_size_t), clusters, energies=energies), "so2w_evaluate_batch")
    call expect_close(energies(:, n), records(1:3, n), "batch energies without dipoles")

    if (so2w_set_parameter_root(weights) /= SO2W_ERROR) error stop "so2w_set_parameter_root: accepted after loading"
    if (index(so2w_last_error(), "parameter root") == 0) error stop "so2w_last_error: " // so2w_last_error()
    deallocate (clusters, records, energies, dipoles)

contains

    subroutine check(status, name)
        integer(c_int), intent(in) :: status
        character(len=*), intent(in) :: name
        if (status /= SO2W_OK) error stop name // ": " // so2w_last_error()
    end subroutine

    ! Equal bit for bit.
    subroutine expect_equal(actual, expected, name)
        real(c_double), intent(in) :: actual(:), expected(:)
        character(len=*), intent(in) :: name
        if (any(transfer(actual, 0_int64, size(actual)) /= transfer(expected, 0_int64, size(expected)))) then
            write (0, '(a, ":", /, (2es26.17))') name, [actual, expected]
            error stop "values differ"
        end if
    end subroutine

    subroutine expect_close(actual, expected, name)
        real(c_double), intent(in) :: actual(:), expected(:)
        character(len=*), intent(in) :: name
        if (any(abs(actual - expected) > 1d-12 * max(abs(expected), 1d-300))) then
            write (0, '(a, ":", /, (2es26.17))') name, [actual, expected]
            error stop "values differ"
        end if
    end subroutine

    ! The six terms called one by one, combined as the program combines them.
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
