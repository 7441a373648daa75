#include "run_driver.hpp"

#include "batch.hpp"
#include "block_pipeline.hpp"
#include "configuration.hpp"
#include "free_format.hpp"
#include "results.hpp"
#include "threads.hpp"

namespace so2w {

std::size_t run_batch(const std::string& configuration_path, const std::string& results_path)
{
    return run_batch(configuration_path, results_path, thread_count());
}

std::size_t run_batch(const std::string& configuration_path, const std::string& results_path, unsigned threads)
{
    FreeFormatReader reader(configuration_path, configuration_unit);
    const ConfigurationStore store = read_configurations(reader, threads);
    ResultsWriter writer(results_path);
    // The sets load before the first block is evaluated, so a set that fails
    // to load leaves the results file as it was.
    evaluate_and_format_in_order(
        store.size(), [&store](std::size_t k) { return store.cluster(k); }, threads, default_block_size,
        [&writer](std::span<const double>, std::string_view text) { writer.write_formatted(text); });
    writer.close();
    return store.size();
}

}  // namespace so2w
