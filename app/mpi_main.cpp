// so2w-mpi: the run of so2w over the ranks of an MPI job, with the same
// options and the same results file, byte for byte, for any number of ranks
// and of threads per rank. Each rank reads the blocks that start in its
// share of the configuration file's bytes (rank 0 reads the whole file and
// scatters the geometries in contiguous ranges when the file is not in the
// usual layout, or not a regular file, or holds an error); every rank loads the
// network sets (rank 0 from the parameter files, the others from rank 0's
// broadcast), evaluates its range on its threads (by default the
// CPUs of its affinity mask, so that the launcher's binding holds) and writes
// its records at their offsets into the temporary results file with MPI-IO
// as they are evaluated; rank 0 puts the file in place once every rank has
// succeeded. A failure anywhere is reported once, by rank 0, as so2w reports
// it (the first failing rank's message), every rank exits with status 1 and
// the results file stays as it was.

#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "batch.hpp"
#include "block_pipeline.hpp"
#include "command_line.hpp"
#include "configuration_file.hpp"
#include "configuration_ranges.hpp"
#include "error.hpp"
#include "mpi_network_sets.hpp"
#include "network_sets.hpp"
#include "parameter_root.hpp"
#include "program_start.hpp"
#include "progress.hpp"
#include "results.hpp"
#include "signals.hpp"
#include "standard_streams.hpp"
#include "thread_count.hpp"

namespace {

// How long rank 0 waits, before it puts the results in place, for the stop
// signal that follows a SIGCONT when the launcher stops the job (mpirun
// sends it one second after).
constexpr std::chrono::milliseconds stop_grace{3000};

// The largest piece of a rank's records sent to rank 0 in one message.
constexpr std::size_t write_piece_bytes = std::size_t{256} << 20;

struct Ranks {
    int rank = 0;
    int size = 1;
};

// Rank 0's progress line, `meter` below (null on the other ranks): the bytes
// it reads, the records of its own range as they are written, then the
// summary of every rank's once all have succeeded. A message starts on a
// line of its own after it.

// On rank 0, the summary of a run of `total` configurations over all ranks.
void show_summary(so2w::ProgressMeter* meter, std::size_t total)
{
    if (meter)
        if (const auto summary = meter->finish(total, so2w::ProgressMeter::Clock::now(),
                                               so2w::absolute_directory(so2w::parameter_root())))
            std::fputs(summary->c_str(), stderr);
}

// On rank 0, the reading line after `bytes_read` of `size` bytes.
void show_reading(so2w::ProgressMeter* meter, const std::string& name, std::size_t bytes_read,
                  std::optional<std::size_t> size)
{
    if (meter)
        if (const auto line = meter->reading(name, bytes_read, size, so2w::ProgressMeter::Clock::now()))
            std::fputs(line->c_str(), stderr);
}

// Collective: whether any rank failed. Rank 0 then prints the message of the
// lowest failing rank, once.
bool any_failed(const Ranks& ranks, const std::optional<std::string>& failure, so2w::ProgressMeter* meter)
{
    const int mine = failure ? ranks.rank : ranks.size;
    int first = ranks.size;
    MPI_Allreduce(&mine, &first, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (first == ranks.size) return false;
    std::string message = first == ranks.rank ? *failure : std::string();
    unsigned long long length = message.size();
    MPI_Bcast(&length, 1, MPI_UNSIGNED_LONG_LONG, first, MPI_COMM_WORLD);
    message.resize(length);
    MPI_Bcast(message.data(), static_cast<int>(length), MPI_CHAR, first, MPI_COMM_WORLD);
    if (ranks.rank == 0) std::fprintf(stderr, "%s%s\n", meter ? meter->break_line().c_str() : "", message.c_str());
    return true;
}

// Collective: every rank reads the blocks that start in its share of the
// bytes of the configuration file, on its threads, with no pass over the
// file in order. Gives this rank's blocks and sets `starts` to the first
// configuration of each rank and the total after them. Gives nothing when
// the file is not read so (not in the free format, or not a regular file)
// or when a rank came to a line that the record-by-record reader must read
// (a layout other than the usual, an error, the file ending inside a block)
// or could not read its range: rank 0 then reads the whole file as so2w
// does, with its results or its message.
std::optional<so2w::ConfigurationStore> read_own_ranges(const Ranks& ranks, const so2w::RunOptions& options,
                                                        unsigned threads, std::vector<std::size_t>& starts,
                                                        so2w::ProgressMeter* meter)
{
    unsigned long long file_size[2] = {0, 0};  // whether read in ranges, and the size
    if (ranks.rank == 0) {
        try {
            so2w::FreeFormatReader reader(options.configuration_path, so2w::configuration_unit);
            const auto size = reader.input_size();
            if (size && so2w::free_format_at_start(reader, options.format)) {
                file_size[0] = 1;
                file_size[1] = *size;
            }
        } catch (...) {
            // Rank 0's read of the whole file reports it.
        }
    }
    MPI_Bcast(file_size, 2, MPI_UNSIGNED_LONG_LONG, 0, MPI_COMM_WORLD);
    if (file_size[0] == 0) return std::nullopt;

    const std::size_t size = file_size[1];
    const auto rank = static_cast<std::size_t>(ranks.rank);
    const auto rank_count = static_cast<std::size_t>(ranks.size);
    const std::size_t begin = size * rank / rank_count;
    const std::size_t next_begin = size * (rank + 1) / rank_count;
    std::optional<so2w::ConfigurationStore> store;
    // start, end, line feeds, blocks, stopped, failed to read
    unsigned long long mine[6] = {so2w::no_start, 0, 0, 0, 0, 1};
    try {
        so2w::FreeFormatReader reader(options.configuration_path, so2w::configuration_unit);
        // Rank 0's share starts at 0: the end of each round is what it has read of it.
        if (meter)
            reader.report_progress([meter, &options, next_begin](std::size_t bytes_read) {
                show_reading(meter, so2w::input_name(options.configuration_path), bytes_read, next_begin);
            });
        so2w::RangeRead range =
            so2w::read_range(reader, begin, next_begin, threads, so2w::part_bytes_for(next_begin - begin, threads));
        const so2w::RangeSummary& summary = range.summary;
        mine[0] = summary.start;
        mine[1] = summary.end;
        mine[2] = summary.line_feeds;
        mine[3] = summary.blocks;
        mine[4] = summary.stopped ? 1 : 0;
        mine[5] = 0;
        store.emplace(std::move(range.store));
    } catch (...) {
        // Read again by rank 0, which reports what went wrong.
    }
    std::vector<unsigned long long> all(6 * rank_count);
    MPI_Allgather(mine, 6, MPI_UNSIGNED_LONG_LONG, all.data(), 6, MPI_UNSIGNED_LONG_LONG, MPI_COMM_WORLD);
    std::vector<so2w::RangeSummary> summaries(rank_count);
    bool failed = false;
    for (std::size_t r = 0; r < rank_count; ++r) {
        const unsigned long long* values = &all[6 * r];
        summaries[r] = {values[0], values[1], values[2], values[3], values[4] != 0};
        failed = failed || values[5] != 0;
    }
    const so2w::JoinedRanges joined = so2w::join_ranges(summaries);
    if (failed || joined.stopped || joined.end != size) return std::nullopt;
    starts.assign(rank_count + 1, 0);
    for (std::size_t r = 0; r < rank_count; ++r) starts[r + 1] = starts[r] + summaries[r].blocks;
    return store;
}

// The first configuration of each rank's range, and the end after the last.
std::vector<std::size_t> range_starts(std::size_t count, int ranks)
{
    std::vector<std::size_t> starts(static_cast<std::size_t>(ranks) + 1);
    for (std::size_t r = 0; r < starts.size(); ++r) starts[r] = count * r / static_cast<std::size_t>(ranks);
    return starts;
}

// Rank 0's geometries, 27 values per configuration, scattered so that each
// rank holds those of its range.
std::vector<double> scatter_geometries(const Ranks& ranks, const so2w::ConfigurationStore* store,
                                       const std::vector<std::size_t>& starts)
{
    // Counted in configurations, so that MPI's int counts reach 2^31 of
    // them; run_over_ranks refuses more.
    MPI_Datatype cluster;
    MPI_Type_contiguous(27, MPI_DOUBLE, &cluster);
    MPI_Type_commit(&cluster);
    std::vector<int> counts(static_cast<std::size_t>(ranks.size));
    std::vector<int> displacements(counts.size());
    for (std::size_t r = 0; r < counts.size(); ++r) {
        counts[r] = static_cast<int>(starts[r + 1] - starts[r]);
        displacements[r] = static_cast<int>(starts[r]);
    }
    const auto mine = static_cast<std::size_t>(ranks.rank);
    std::vector<double> geometries(27 * (starts[mine + 1] - starts[mine]));
    const double* all = ranks.rank == 0 && store->size() > 0 ? store->cluster(0).data() : nullptr;
    MPI_Scatterv(all, counts.data(), displacements.data(), cluster, geometries.data(), counts[mine], cluster, 0,
                 MPI_COMM_WORLD);
    MPI_Type_free(&cluster);
    return geometries;
}

std::string mpi_error_text(int code)
{
    char text[MPI_MAX_ERROR_STRING];
    int length = 0;
    MPI_Error_string(code, text, &length);
    return std::string(text, static_cast<std::size_t>(length));
}

// A rank's records written at their offsets into the temporary results file
// as its blocks are evaluated, a few megabytes at a time, so that writing
// goes on beside the evaluation as in so2w. Opening, syncing and closing are
// collective; the writes are each rank's own (MPI_File_write_at), since the
// ranks evaluate at their own pace and each writes one contiguous range.
class RecordsFile {
public:
    // Collective.
    RecordsFile(const std::string& path, std::size_t first_record) : next_record_(first_record)
    {
        const int code = MPI_File_open(MPI_COMM_WORLD, path.c_str(), MPI_MODE_WRONLY, MPI_INFO_NULL, &file_);
        if (code != MPI_SUCCESS) {
            failure_ = "cannot open " + path + ": " + mpi_error_text(code);
            file_ = MPI_FILE_NULL;
        }
        pending_.reserve(piece_bytes);
    }
    RecordsFile(const RecordsFile&) = delete;
    RecordsFile& operator=(const RecordsFile&) = delete;

    // The next records of the rank, whole records.
    void write(std::string_view text)
    {
        pending_.append(text);
        if (pending_.size() >= piece_bytes) flush();
    }

    // Collective: writes what is left, makes the file durable and closes it.
    // Returns the cause of this rank's first failure.
    std::optional<std::string> finish()
    {
        flush();
        if (file_ != MPI_FILE_NULL) {
            int code = MPI_File_sync(file_);
            if (code != MPI_SUCCESS && !failure_) failure_ = "write error: " + mpi_error_text(code);
            code = MPI_File_close(&file_);
            if (code != MPI_SUCCESS && !failure_) failure_ = "write error at close: " + mpi_error_text(code);
        }
        return failure_;
    }

private:
    static constexpr std::size_t piece_bytes = std::size_t{4} << 20;

    void flush()
    {
        if (!failure_ && !pending_.empty()) {
            const auto offset = static_cast<MPI_Offset>(next_record_ * so2w::results_record_length);
            MPI_Status status;
            const int code = MPI_File_write_at(file_, offset, pending_.data(), static_cast<int>(pending_.size()),
                                               MPI_CHAR, &status);
            if (code != MPI_SUCCESS) failure_ = "write error: " + mpi_error_text(code);
        }
        next_record_ += pending_.size() / so2w::results_record_length;
        pending_.clear();
    }

    MPI_File file_ = MPI_FILE_NULL;
    std::size_t next_record_;
    std::string pending_;
    std::optional<std::string> failure_;
};

// Collective: rank 0 writes every rank's records in rank order to a file
// that takes them in order only (a FIFO, a device).
void write_records_in_order(const Ranks& ranks, const std::vector<std::size_t>& starts, const std::string& text,
                            so2w::ResultsWriter* writer)
{
    if (ranks.rank != 0) {
        for (std::size_t begin = 0; begin < text.size(); begin += write_piece_bytes)
            MPI_Send(text.data() + begin, static_cast<int>(std::min(write_piece_bytes, text.size() - begin)), MPI_CHAR,
                     0, 0, MPI_COMM_WORLD);
        return;
    }
    writer->write_formatted(text);
    std::string piece;
    for (int r = 1; r < ranks.size; ++r) {
        const auto index = static_cast<std::size_t>(r);
        const std::size_t bytes = (starts[index + 1] - starts[index]) * so2w::results_record_length;
        for (std::size_t begin = 0; begin < bytes; begin += write_piece_bytes) {
            piece.resize(std::min(write_piece_bytes, bytes - begin));
            MPI_Recv(piece.data(), static_cast<int>(piece.size()), MPI_CHAR, r, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
            writer->write_formatted(piece);
        }
    }
}

// The whole run; returns the exit status of every rank.
int run_over_ranks(const Ranks& ranks, const so2w::CommandLine& command, so2w::ProgressMeter* meter)
{
    const so2w::RunOptions& options = command.options;
    const unsigned threads = command.threads ? *command.threads : so2w::thread_count();

    std::vector<std::size_t> starts;
    std::optional<so2w::ConfigurationStore> own = read_own_ranges(ranks, options, threads, starts, meter);
    std::optional<so2w::ConfigurationFile> file;
    std::optional<std::string> failure;
    if (!own) {
        if (ranks.rank == 0)
            failure = so2w::failure_of([&] {
                const std::string& path = options.configuration_path;
                std::function<void(std::size_t)> reading;
                if (meter)
                    reading = [meter, &path, size = so2w::regular_file_size(path)](std::size_t bytes_read) {
                        show_reading(meter, so2w::input_name(path), bytes_read, size);
                    };
                file.emplace(so2w::read_configuration_file(path, options.format, threads, reading));
                if (file->store.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
                    throw so2w::InputOutputError(options.configuration_path + ": " +
                                                 std::to_string(file->store.size()) +
                                                 " configurations, more than rank 0 can scatter (2^31 - 1)");
            });
        if (any_failed(ranks, failure, meter)) return 1;
        unsigned long long read = ranks.rank == 0 ? file->store.size() : 0;
        MPI_Bcast(&read, 1, MPI_UNSIGNED_LONG_LONG, 0, MPI_COMM_WORLD);
        starts = range_starts(read, ranks.size);
    }
    const std::size_t total = starts.back();
    std::optional<so2w::ResultsWriter> writer;
    if (total == 0) {
        // No configurations, no sets loaded: an empty results file.
        if (ranks.rank == 0) failure = so2w::failure_of([&] { so2w::ResultsWriter(options.results_path).close(); });
        if (any_failed(ranks, failure, meter)) return 1;
        show_summary(meter, 0);
        return 0;
    }

    // Rank 0 alone reads the parameter files, so that they are opened once
    // however many ranks run; the other ranks install its networks. Then
    // rank 0 opens the temporary results file, sized for every record.
    so2w::PackedNetworkSets network_sets;
    if (ranks.rank == 0)
        failure = so2w::failure_of([&] {
            if (options.parameter_root) so2w::set_parameter_root(*options.parameter_root);
            so2w::load_network_sets();
            network_sets = so2w::pack_network_sets();
        });
    if (any_failed(ranks, failure, meter)) return 1;
    // Outside failure_of: every rank takes part in each of its collectives.
    so2w::broadcast_network_sets(network_sets, ranks.rank);
    if (ranks.rank != 0) failure = so2w::failure_of([&] { so2w::install_network_sets(network_sets); });
    if (any_failed(ranks, failure, meter)) return 1;
    int in_place = 0;
    if (ranks.rank == 0)
        failure = so2w::failure_of([&] {
            writer.emplace(options.results_path);
            in_place = writer->write_in_place(total) ? 1 : 0;
        });
    if (any_failed(ranks, failure, meter)) return 1;
    MPI_Bcast(&in_place, 1, MPI_INT, 0, MPI_COMM_WORLD);
    std::string temporary_path = ranks.rank == 0 ? writer->temporary_path() : std::string();
    unsigned long long path_length = temporary_path.size();
    MPI_Bcast(&path_length, 1, MPI_UNSIGNED_LONG_LONG, 0, MPI_COMM_WORLD);
    temporary_path.resize(path_length);
    MPI_Bcast(temporary_path.data(), static_cast<int>(path_length), MPI_CHAR, 0, MPI_COMM_WORLD);

    const std::vector<double> scattered =
        own ? std::vector<double>() : scatter_geometries(ranks, file ? &file->store : nullptr, starts);
    file.reset();
    const std::size_t first = starts[static_cast<std::size_t>(ranks.rank)];
    const std::size_t count = starts[static_cast<std::size_t>(ranks.rank) + 1] - first;
    const double* const geometries = own ? (count > 0 ? own->cluster(0).data() : nullptr) : scattered.data();

    // Into the temporary file at the records' offsets as they come; a file
    // that takes them in order only gets them from rank 0 at the end.
    std::optional<RecordsFile> records;
    if (in_place) records.emplace(temporary_path, first);
    std::string text;
    std::size_t done = 0;
    failure = so2w::failure_of([&] {
        if (!in_place) text.reserve(count * so2w::results_record_length);
        so2w::evaluate_and_format_in_order(
            count, [geometries](std::size_t k) { return std::span<const double, 27>(geometries + 27 * k, 27); }, threads,
            so2w::default_block_size, [&](std::span<const double>, std::string_view block_text) {
                if (records)
                    records->write(block_text);
                else
                    text.append(block_text);
                done += block_text.size() / so2w::results_record_length;
                if (meter)
                    if (const auto line = meter->update(done, count, so2w::ProgressMeter::Clock::now()))
                        std::fputs(line->c_str(), stderr);
            });
    });
    if (records) {
        // Collective, whatever happened on this rank.
        const std::optional<std::string> write_failure = records->finish();
        if (!failure && write_failure)
            failure = "so2w: " + options.results_path + ": " + *write_failure + " (unit 100)";
    }
    if (any_failed(ranks, failure, meter)) return 1;
    if (!in_place) {
        failure = so2w::failure_of([&] { write_records_in_order(ranks, starts, text, writer ? &*writer : nullptr); });
    }
    if (any_failed(ranks, failure, meter)) return 1;
    if (ranks.rank == 0)
        failure = so2w::failure_of([&] {
            writer->finish();
            so2w::wait_for_a_stop_after_continue(stop_grace);
            writer->close();
        });
    if (any_failed(ranks, failure, meter)) return 1;
    show_summary(meter, total);
    return 0;
}

// --help and --version on rank 0: the text on standard output, whose write
// errors are reported.
int print(const Ranks& ranks, const std::string& text)
{
    if (ranks.rank != 0 || so2w::write_standard_output(text)) return 0;
    std::fprintf(stderr, "so2w-mpi: standard output: write error: %s\n", so2w::system_error_description(errno).c_str());
    return 1;
}

// --networks on rank 0.
int print_networks(const Ranks& ranks, const so2w::RunOptions& options)
{
    std::string description;
    const std::optional<std::string> failure = so2w::failure_of([&] {
        if (options.parameter_root) so2w::set_parameter_root(*options.parameter_root);
        description = so2w::network_sets_description();
    });
    if (!failure) return print(ranks, description);
    std::fprintf(stderr, "%s\n", failure->c_str());
    return 1;
}

}  // namespace

int main(int argc, char* argv[])
{
    // First, before MPI or anything else opens a file.
    if (!so2w::start_program()) return 1;
    MPI_Init(&argc, &argv);
    Ranks ranks;
    MPI_Comm_rank(MPI_COMM_WORLD, &ranks.rank);
    MPI_Comm_size(MPI_COMM_WORLD, &ranks.size);
    so2w::CommandLine command = so2w::parse_command_line(argc, argv, so2w::Program::so2w_mpi);
    int status = 0;
    switch (command.action) {
    case so2w::CommandLine::Action::help: status = print(ranks, command.text); break;
    case so2w::CommandLine::Action::version: status = print(ranks, std::string("so2w-mpi ") + SO2W_VERSION + "\n"); break;
    case so2w::CommandLine::Action::usage_error:
        if (ranks.rank == 0) std::fprintf(stderr, "so2w-mpi: %s\n", command.text.c_str());
        status = 2;
        break;
    case so2w::CommandLine::Action::networks:
        if (ranks.rank == 0) status = print_networks(ranks, command.options);
        break;
    case so2w::CommandLine::Action::run:
        // Rank 0 says in one line that a stop signal ended the run.
        so2w::prepare_run(ranks.rank == 0 ? "so2w-mpi" : nullptr);
        {
            std::optional<so2w::ProgressMeter> meter;
            if (ranks.rank == 0)
                meter.emplace(so2w::progress_mode(command.progress), so2w::ProgressMeter::Clock::now(),
                              so2w::standard_error_is_a_terminal());
            status = run_over_ranks(ranks, command, meter ? &*meter : nullptr);
        }
        break;
    }
    MPI_Finalize();
    return status;
}
