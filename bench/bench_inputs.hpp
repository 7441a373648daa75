// The inputs of the benchmarks: geometries from the build's make_geometries
// (seed 2026) and random networks of the benchmark sizes from its
// make_networks (seed 7, input scaling from those geometries), written into a
// temporary directory that is removed with the object.
#pragma once

#include <filesystem>
#include <string>

#include "configuration.hpp"

namespace so2w::bench {

class BenchmarkInputs {
public:
    explicit BenchmarkInputs(int configurations);
    ~BenchmarkInputs();
    BenchmarkInputs(const BenchmarkInputs&) = delete;
    BenchmarkInputs& operator=(const BenchmarkInputs&) = delete;

    const std::filesystem::path& directory() const { return directory_; }
    std::filesystem::path geometries() const { return directory_ / "min-02.xyz"; }
    std::filesystem::path weights() const { return directory_ / "weights"; }
    // Empty when the inputs are ready; otherwise what went wrong.
    const std::string& error() const { return error_; }
    // Sets the floating-point mode and the single-threaded BLAS the
    // benchmarks run with, and loads every network set not yet loaded from
    // weights(), leaving the process's parameter root alone.
    void load_networks() const;

private:
    std::filesystem::path directory_;
    std::string error_;
};

// The benchmark inputs of 100,000 configurations with their networks loaded
// and their geometries read, made on first use and shared by the benchmarks
// that evaluate one configuration at a time.
struct LoadedBenchmarkInputs {
    LoadedBenchmarkInputs();
    BenchmarkInputs files;
    ConfigurationStore store;
    const std::string& error() const { return files.error(); }
};
const LoadedBenchmarkInputs& loaded_benchmark_inputs();

}  // namespace so2w::bench
