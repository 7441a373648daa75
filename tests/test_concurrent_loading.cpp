// The C++ entry points load their network sets on their first call. Threads
// that make their first calls at the same time must find each set loaded
// once and whole; a load that fails leaves the set unloaded, and the next
// call tries again. One test only: the sets and the parameter root are the
// process's own.

#include <array>
#include <filesystem>
#include <functional>
#include <latch>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dipole_terms.hpp"
#include "energy_terms.hpp"
#include "error.hpp"
#include "network_sets.hpp"
#include "parameter_root.hpp"
#include "test_support.hpp"

namespace {

constexpr unsigned thread_count = 8;

// Runs call on thread_count threads released together; result t is what
// thread t's call returned.
template <class Result>
std::vector<Result> on_threads_at_once(const std::function<Result(unsigned thread)>& call)
{
    std::vector<Result> results(thread_count);
    std::latch start(thread_count);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < thread_count; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            results[t] = call(t);
        });
    for (std::thread& thread : threads) thread.join();
    return results;
}

// What one thread saw: its results and where the weights of the two sets
// were once its calls had returned.
struct Seen {
    double energy = 0.0;
    std::array<double, 3> dipole{};
    const double* energy_weights = nullptr;
    const double* dipole_weights = nullptr;
};

TEST(ConcurrentLoading, FirstCallsFromSeveralThreadsLoadEachSetOnceAndAFailedLoadIsRetried)
{
    const so2w::testing::TemporaryDirectory directory;
    so2w::testing::make_networks(directory.path(), so2w::testing::small_network_sizes());
    so2w::set_parameter_root(directory.path().string());
    const std::vector<double> cluster = so2w::testing::sample_cluster(3);
    const std::span<const double, 9> monomer(cluster.data(), 9);
    ASSERT_EQ(so2w::net1.init_flag, 0);
    ASSERT_EQ(so2w::net_dms1.init_flag, 0);

    // Without the one-body energy's file every first call fails with the
    // loader's message, and the set stays unloaded.
    const std::filesystem::path file = so2w::parameter_file_name(so2w::net1_limits, 1, so2w::parameter_root());
    const std::filesystem::path aside = file.string() + ".aside";
    std::filesystem::rename(file, aside);
    const std::vector<std::string> failures = on_threads_at_once<std::string>([&](unsigned) {
        try {
            so2w::f(monomer);
            return std::string("no error");
        } catch (const so2w::InputOutputError& error) {
            return std::string(error.what());
        }
    });
    for (const std::string& message : failures) EXPECT_EQ(message, file.string() + ": file not found (unit 120)");
    EXPECT_EQ(so2w::net1.init_flag, 0);
    std::filesystem::rename(aside, file);

    // With the file back, the next first calls load it; half of the threads
    // start with the energy, half with the dipole, so both sets load while
    // threads wait for them.
    const std::vector<Seen> seen = on_threads_at_once<Seen>([&](unsigned t) {
        Seen s;
        if (t % 2 == 0) s.energy = so2w::f(monomer);
        so2w::dms_so2(monomer, s.dipole);
        if (t % 2 == 1) s.energy = so2w::f(monomer);
        s.energy_weights = so2w::net1.networks[0].w.data();
        s.dipole_weights = so2w::net_dms1.networks[0].w.data();
        return s;
    });
    EXPECT_EQ(so2w::net1.init_flag, 1);
    EXPECT_EQ(so2w::net_dms1.init_flag, 1);

    // Every thread got the result of one thread calling alone, and found the
    // weights where they are now: a set loaded again after some thread had
    // returned would have moved them.
    const double energy = so2w::f(monomer);
    std::array<double, 3> dipole{};
    so2w::dms_so2(monomer, dipole);
    for (unsigned t = 0; t < thread_count; ++t) {
        EXPECT_EQ(seen[t].energy, energy) << "thread " << t;
        EXPECT_EQ(seen[t].dipole, dipole) << "thread " << t;
        EXPECT_EQ(seen[t].energy_weights, so2w::net1.networks[0].w.data()) << "thread " << t;
        EXPECT_EQ(seen[t].dipole_weights, so2w::net_dms1.networks[0].w.data()) << "thread " << t;
    }
}

}  // namespace
