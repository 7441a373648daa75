! Evaluates every geometry of a configuration file through the Fortran
! module and prints the twelve values of each results record on one line:
!
!   so2w_fortran_example WEIGHTS_DIRECTORY CONFIGURATION_FILE
program fortran_example
    use, intrinsic :: iso_c_binding, only: c_double
    use, intrinsic :: iso_fortran_env, only: iostat_end
    use so2w
    implicit none

    character(len=4096) :: weights, path
    character(len=2) :: symbol
    real(c_double) :: cluster(3, 9), record(12)
    integer :: unit, count, atom, status

    if (command_argument_count() /= 2) error stop "usage: so2w_fortran_example WEIGHTS_DIRECTORY CONFIGURATION_FILE"
    call get_command_argument(1, weights)
    call get_command_argument(2, path)
    if (so2w_set_parameter_root(weights) /= SO2W_OK) error stop so2w_last_error()

    open (newunit=unit, file=trim(path), status="old", action="read")
    do
        read (unit, *, iostat=status) count
        if (status == iostat_end) exit
        if (status /= 0 .or. count /= 9) error stop "a configuration must start with a count of 9"
        do atom = 1, 9
            read (unit, *) symbol, cluster(:, atom)
        end do
        ! The energies of the one-, two- and three-body terms, then their dipoles.
        if (so2w_evaluate_configuration(cluster, record) /= SO2W_OK) error stop so2w_last_error()
        write (*, '(12(1x, es24.16e3))') record
    end do
    close (unit)
end program fortran_example
