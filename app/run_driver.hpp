// The batch run: every configuration of the configuration file is read,
// then each is evaluated in file order and its results record written.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>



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

}  // namespace so2w
