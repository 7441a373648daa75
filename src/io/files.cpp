/*
 * Turns a whole configuration file into one flat vector of doubles, and an array of results
 * records into text or a file. Both readers parse into a ConfigurationStore first and then flatten
 * it, so the geometries are briefly held twice. Both results functions check the record size
 * before they format.
 */
#include "files.hpp"

#include "configuration.hpp"
#include "error.hpp"
#include "free_format.hpp"
#include "results.hpp"
#include "threads.hpp"

namespace so2w {

namespace {

std::vector<double> cluster_geometries(const ConfigurationStore& store)
{
    std::vector<double> clusters;
    // Room for 27 values per configuration, say 54 for two, so the appends below never reallocate.
    clusters.reserve(store.size() * 27);
    for (std::size_t k = 0; k < store.size(); ++k) {
        const std::span<const double, 27> cluster = store.cluster(k);
        clusters.insert(clusters.end(), cluster.begin(), cluster.end());
    }
    return clusters;
}

}  // namespace

std::vector<double> read_cluster_geometries(const std::string& path)
{
    return cluster_geometries(read_configurations(path));
}

std::vector<double> read_cluster_geometries(const std::string& path, unsigned threads)
{
    // Settled before the reader opens the file, so an error raised here comes ahead of any about
    // the path.
    const unsigned threads_used = threads_for_call(threads);
    FreeFormatReader reader(path, configuration_unit);
    return cluster_geometries(read_configurations(reader, threads_used));
}

std::string format_results(std::span<const double> records)
{
    // 24 values pass as two records and 25 throw; an empty span passes too, since 0 % 12 is 0.
    if (records.size() % 12 != 0)
        throw Error("format_results: " + std::to_string(records.size()) + " values are not whole records of 12");
    std::string text;
    format_records(records, text);
    return text;
}

void write_results_file(const std::string& path, std::span<const double> records)
{
    if (records.size() % 12 != 0)
        throw Error("write_results_file: " + std::to_string(records.size()) + " values are not whole records of 12");
    std::string text;
    format_records(records, text);
    // Constructed only once the size check and the formatting have succeeded, so a failure in
    // either comes before any writer exists for the path.
    ResultsWriter writer(path);
    writer.write_formatted(text);
    writer.close();
}

}  // namespace so2w
