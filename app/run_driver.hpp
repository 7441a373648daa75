// The batch run: every configuration of the configuration file is read,
// then each is evaluated in file order and its results record written.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "configuration.hpp"
#include "results.hpp"
#include "xyz_file.hpp"

namespace so2w {

// Reads the configuration file, evaluates every configuration and writes the
// results file; returns the number of configurations. Reading, evaluating
// and formatting run on `threads` threads (by default thread_count(), see
// thread_count.hpp, or those of them the system lets start); the results do not
// depend on their number. The results file is written whole or not at all
// (ResultsWriter): a file without configurations leaves it empty. Throws
// so2w::Error subclasses; a failure leaves a regular results file as it was.
std::size_t run_batch(const std::string& configuration_path, const std::string& results_path);
std::size_t run_batch(const std::string& configuration_path, const std::string& results_path, unsigned threads);

// What a run reads and writes, each left at its default as the program
// runs without options.
struct RunOptions {
    std::string configuration_path = configuration_file_name;
    std::string results_path = results_file_name;
    std::optional<std::string> parameter_root;  // the library's root when not given
    InputFormat format = InputFormat::automatic;
    // An extended XYZ file of the frames and their results, none when empty,
    // written whole or not at all like the results file; with forces, the
    // forces of the total energy as a per-atom property. Its values are in
    // Å, eV, eV/Å and e·Å, converted by the networks' units (positive and
    // finite); the results file stays in the networks' units.
    std::string extended_xyz_path;
    bool forces = false;
    ExtendedXyzUnits extended_xyz_units;
    // Called on the calling thread after each block of records has been
    // written: the configurations done and their total.
    std::function<void(std::size_t done, std::size_t total)> progress;
    // Called on the calling thread as the configuration file is read, after
    // each block or round of parts: the bytes read and the size of the file,
    // nothing for a pipe or standard input.
    std::function<void(std::size_t bytes_read, std::optional<std::size_t> size)> reading_progress;
};

// The size of the file at path when it is a regular file ("-", standard
// input, and pipes have none).
std::optional<std::size_t> regular_file_size(const std::string& path);

// The same run as chosen by options (on the default number of threads, or on
// `threads`). Both outputs are written and synced before either replaces its
// earlier file, the extended XYZ file first, so that a failure leaves both as
// they were; the two paths naming one output (same_output), or units that
// are not positive and finite, is an Error.
std::size_t run_batch(const RunOptions& options);
std::size_t run_batch(const RunOptions& options, unsigned threads);

}  // namespace so2w
