#include "batch.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include "block_pipeline.hpp"
#include "error.hpp"
#include "network_sets.hpp"
#include "threads.hpp"

namespace so2w {

void load_network_sets()
{
    for (NetworkSet* set : all_network_sets) ensure_loaded(*set);
}

ResultsRecord evaluate_configuration(std::span<const double, 27> cluster)
{
    load_network_sets();
    thread_local const std::unique_ptr<BlockEvaluator> evaluator = std::make_unique<BlockEvaluator>(1);
    ResultsRecord record{};
    evaluator->evaluate(cluster, record);
    return record;
}

void evaluate_batch(std::span<const double> clusters, std::span<double> records)
{
    evaluate_batch(clusters, records, 0);
}

void evaluate_batch(std::span<const double> clusters, std::span<double> records, unsigned threads)
{
    if (clusters.size() % cluster_values != 0 || records.size() % record_values != 0 ||
        records.size() / record_values != clusters.size() / cluster_values)
        throw Error("evaluate_batch: " + std::to_string(clusters.size()) + " coordinates and " +
                    std::to_string(records.size()) + " record values do not describe the same configurations");
    const std::size_t count = clusters.size() / cluster_values;
    const unsigned threads_used = threads_for_call(threads);
    std::size_t written = 0;
    const auto cluster = [&](std::size_t k) {
        return std::span<const double, 27>(&clusters[k * cluster_values], cluster_values);
    };
    evaluate_in_order(count, cluster, threads_used, default_block_size, [&](std::span<const double> block) {
            std::copy(block.begin(), block.end(), &records[written]);
            written += block.size();
        });
}

}  // namespace so2w
