#include "files.hpp"

#include "configuration.hpp"
#include "error.hpp"
#include "results.hpp"

namespace so2w {

std::vector<double> read_cluster_geometries(const std::string& path)
{
    const ConfigurationStore store = read_configurations(path);
    std::vector<double> clusters;
    clusters.reserve(store.size() * 27);
    for (std::size_t k = 0; k < store.size(); ++k) {
        const std::span<const double, 27> cluster = store.cluster(k);
        clusters.insert(clusters.end(), cluster.begin(), cluster.end());
    }
    return clusters;
}

std::string format_results(std::span<const double> records)
{
    if (records.size() % 12 != 0)
        throw Error("format_results: " + std::to_string(records.size()) + " values are not whole records of 12");
    std::string text;
    format_records(records, text);
    return text;
}

}  // namespace so2w
