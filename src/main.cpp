// so2w: evaluates the energy and dipole terms of every configuration in
// "min-02.xyz" and writes them to "fort.100". It takes no arguments.

#include <cstdio>
#include <exception>
#include <new>

#include "blas.hpp"
#include "configuration.hpp"
#include "error.hpp"
#include "floating_point_mode.hpp"
#include "results.hpp"
#include "run_driver.hpp"

int main()
{
    so2w::set_flush_to_zero_mode();
    so2w::blas::use_single_thread();
    try {
        so2w::run_batch(so2w::configuration_file_name, so2w::results_file_name);
    } catch (const so2w::LimitStop& stop) {
        std::fprintf(stderr, "%s\n", stop.what());
        return 1;
    } catch (const so2w::Error& error) {
        std::fprintf(stderr, "so2w: %s\n", error.what());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "so2w: out of memory\n");
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "so2w: %s\n", error.what());
        return 1;
    }
    return 0;
}
