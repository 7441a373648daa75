/*
 * Carries a batch from the configuration file to its committed outputs. The shorter run_batch
 * overloads fill in defaults and end in the one taking options and threads, which checks the
 * options, reads all configurations, computes forces if frames want them, and then evaluates block
 * by block. Each block's records go to the results writer as text and, if asked for, through
 * append_frames to a second writer. The count of configurations done ties a block to its place in
 * the store, so blocks must arrive in file order.
 */
#include "run_driver.hpp"

#include <cmath>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "batch.hpp"
#include "batch_gradients.hpp"
#include "block_pipeline.hpp"
#include "configuration_file.hpp"
#include "error.hpp"
#include "output_paths.hpp"
#include "network_sets.hpp"
#include "parameter_root.hpp"
#include "term_sums.hpp"
#include "threads.hpp"

namespace so2w {

namespace {

// The forces of every configuration, 27 per configuration in the cluster
// order.
std::vector<double> cluster_forces(const ConfigurationStore& store, unsigned threads)
{
    std::vector<double> forces(27 * store.size());
    // Returns before cluster(0) is asked for, which an empty store does not have.
    if (store.size() == 0) return forces;
    std::vector<double> energies(store.size());
    // Passes the store as one run of 27 * size doubles starting at the first cluster, so clusters
    // must lie one after another in memory. The energies are required by the call and then
    // dropped.
    cluster_energy_forces_batch(std::span<const double>(store.cluster(0).data(), 27 * store.size()), energies, forces,
                                threads);
    return forces;
}

// Replaces text with the frames of one block. records starts at the block, while the store, orders
// and forces are indexed over the whole file, so first must be the number of configurations in
// earlier blocks.
void append_frames(std::string& text, const ConfigurationFile& file, std::size_t first,
                   std::span<const double> records, const std::vector<double>& forces, const ExtendedXyzUnits& units,
                   std::string_view source_pairs)
{
    text.clear();
    // A record is 12 doubles. With first = 128, i = 3 reads records 36 to 47, cluster 131 and the
    // forces from 27 * 131 = 3537.
    for (std::size_t i = 0; 12 * i < records.size(); ++i) {
        const std::size_t k = first + i;
        const std::span<const double, 12> record(&records[12 * i], 12);
        // Without forces the frame gets an empty span, as indexing the empty vector would be
        // undefined.
        const std::span<const double> frame_forces =
            forces.empty() ? std::span<const double>() : std::span<const double>(&forces[27 * k], 27);
        append_extended_xyz_frame(text, file.store.cluster(k), file.orders[k],
                                  {record, record_total_energy(record), record_total_dipole(record)}, frame_forces,
                                  units, source_pairs);
    }
}

}  // namespace

std::optional<std::size_t> regular_file_size(const std::string& path)
{
    if (path == "-") return std::nullopt;
    // The error_code overloads report a failed lookup without throwing, so a missing file just has
    // no size here.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    const auto size = std::filesystem::file_size(path, error);
    if (error) return std::nullopt;
    return static_cast<std::size_t>(size);
}

std::size_t run_batch(const std::string& configuration_path, const std::string& results_path)
{
    return run_batch(configuration_path, results_path, thread_count());
}

std::size_t run_batch(const std::string& configuration_path, const std::string& results_path, unsigned threads)
{
    RunOptions options;
    options.configuration_path = configuration_path;
    options.results_path = results_path;
    // Set explicitly because RunOptions defaults to automatic; callers passing only paths get the
    // free format.
    options.format = InputFormat::free;
    return run_batch(options, threads);
}

std::size_t run_batch(const RunOptions& options) { return run_batch(options, thread_count()); }

std::size_t run_batch(const RunOptions& options, unsigned threads)
{
    if (!options.extended_xyz_path.empty() && same_output(options.results_path, options.extended_xyz_path))
        throw Error("the results file and the extended XYZ file are one file: " + options.extended_xyz_path);
    const ExtendedXyzUnits& units = options.extended_xyz_units;
    // Checked even when no extended XYZ file is wanted. Written as a negated test so that NaN,
    // which fails every comparison, is refused along with zero, negative and infinite factors.
    for (const double factor : {units.length, units.energy, units.dipole})
        if (!(std::isfinite(factor) && factor > 0.0))
            throw Error("the networks' units of the extended XYZ file must be positive finite numbers");
    // Must precede the force computation and load_network_sets, and also the parameter_root() call
    // that names the directory in the frames.
    if (options.parameter_root) set_parameter_root(*options.parameter_root);
    std::function<void(std::size_t)> reading;
    // The size is looked up once, when the lambda is made, and not at each report. Without a
    // callback, reading stays empty.
    if (options.reading_progress)
        reading = [&options, size = regular_file_size(options.configuration_path)](std::size_t bytes_read) {
            options.reading_progress(bytes_read, size);
        };
    const ConfigurationFile file =
        read_configuration_file(options.configuration_path, options.format, threads, reading);
    const ConfigurationStore& store = file.store;
    const bool frames_wanted = !options.extended_xyz_path.empty();
    // Forces of the whole file are held at once, 27 * 8 = 216 bytes per configuration, so a
    // million take 216 MB. They are computed before either writer is opened.
    const std::vector<double> forces = frames_wanted && options.forces ? cluster_forces(store, threads) : std::vector<double>();
    // The sets load before the results file is opened, so a set that fails
    // to load leaves it as it was.
    if (store.size() > 0) load_network_sets();
    // Each frame names the networks it was computed with.
    const std::string source_pairs = frames_wanted && store.size() > 0
                                         ? " parameter_root=" + quoted_comment_value(absolute_directory(parameter_root())) +
                                               " networks_sha256=" + network_files_digest()
                                         : std::string();
    ResultsWriter writer(options.results_path);
    std::optional<ResultsWriter> frames;
    if (frames_wanted) frames.emplace(options.extended_xyz_path, no_unit);
    std::string frame_text;
    std::size_t done = 0;
    evaluate_and_format_in_order(
        store.size(), [&store](std::size_t k) { return store.cluster(k); }, threads, default_block_size,
        [&](std::span<const double> records, std::string_view text) {
            writer.write_formatted(text);
            if (frames) {
                // done still counts only the earlier blocks here, which makes it the index of this
                // block's first configuration; it must be advanced after this call.
                append_frames(frame_text, file, done, records, forces, options.extended_xyz_units, source_pairs);
                frames->write_formatted(frame_text);
            }
            // A block of 768 doubles adds 768 / 12 = 64 configurations.
            done += records.size() / 12;
            if (options.progress) options.progress(done, store.size());
        });
    // Both written and synced before either takes the place of its earlier file.
    std::vector<ResultsWriter*> outputs = {&writer};
    // Put at the front so that commit_outputs receives the frames ahead of the results.
    if (frames) outputs.insert(outputs.begin(), &*frames);
    commit_outputs(outputs);
    return store.size();
}

}  // namespace so2w
