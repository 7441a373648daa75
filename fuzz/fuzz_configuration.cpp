// Fuzzes the configuration reader with whole configuration files.
//
// A file either reads, and then its store is consistent and the same
// geometries written out again read back bit for bit, or it is refused with
// one line naming the file, a line of the file and unit 1. The reader in
// parts, on one to three threads and parts of a few bytes to a few
// kilobytes, gives the same store bit for bit or the same message as the
// record-by-record reader.

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "configuration.hpp"
#include "error.hpp"
#include "free_format.hpp"
#include "fuzz_support.hpp"

namespace {

using so2w::fuzz::check;

constexpr std::string_view file_name = "min-02.xyz";

bool same_bits(std::span<const double> a, std::span<const double> b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size_bytes()) == 0;
}

// The dimer geometries are cluster atoms 1, 2, 3, 4, 6, 7 and 1, 2, 3, 5, 8, 9.
void check_dimers(const so2w::ConfigurationStore& store, std::size_t k)
{
    constexpr int dimer_a_atoms[6] = {1, 2, 3, 4, 6, 7};
    constexpr int dimer_b_atoms[6] = {1, 2, 3, 5, 8, 9};
    const auto cluster = store.cluster(k);
    const std::array<double, 18> dimer_a = store.dimer_a(k);
    const std::array<double, 18> dimer_b = store.dimer_b(k);
    for (int i = 0; i < 6; ++i) {
        check(same_bits(std::span(dimer_a).subspan(3 * i, 3), cluster.subspan(3 * (dimer_a_atoms[i] - 1), 3)),
              "dimer geometry A of configuration " + std::to_string(k + 1) + " is not taken from its cluster");
        check(same_bits(std::span(dimer_b).subspan(3 * i, 3), cluster.subspan(3 * (dimer_b_atoms[i] - 1), 3)),
              "dimer geometry B of configuration " + std::to_string(k + 1) + " is not taken from its cluster");
    }
}

// The stored geometries as a plain configuration file, every coordinate in
// its shortest round-trip form ("inf", "-inf", "nan", "-nan" for the others).
std::string written_out(const so2w::ConfigurationStore& store)
{
    std::string text;
    char number[32];
    for (std::size_t k = 0; k < store.size(); ++k) {
        text += "9\n";
        const auto cluster = store.cluster(k);
        for (int atom = 0; atom < 9; ++atom) {
            text += "X";
            for (int axis = 0; axis < 3; ++axis) {
                text += ' ';
                text.append(number, std::to_chars(number, number + sizeof number, cluster[3 * atom + axis]).ptr);
            }
            text += '\n';
        }
    }
    return text;
}

struct Outcome {
    std::optional<so2w::ConfigurationStore> store;
    std::string message;
};

template <class Read>
Outcome outcome_of(std::string_view text, Read read)
{
    Outcome outcome;
    try {
        so2w::FreeFormatReader reader(text, std::string(file_name), so2w::configuration_unit);
        outcome.store = read(reader);
    } catch (const so2w::Error& error) {
        outcome.message = error.what();
    }
    return outcome;
}

void check_same_outcome(const Outcome& parallel, const Outcome& serial, const std::string& how)
{
    check(parallel.message == serial.message,
          how + ": message \"" + parallel.message + "\" instead of \"" + serial.message + "\"");
    check(parallel.store.has_value() == serial.store.has_value(), how + ": read where the other refused");
    if (!serial.store) return;
    check(parallel.store->size() == serial.store->size(), how + ": a different number of configurations");
    for (std::size_t k = 0; k < serial.store->size(); ++k)
        check(same_bits(parallel.store->cluster(k), serial.store->cluster(k)) &&
                  same_bits(parallel.store->dimer_a(k), serial.store->dimer_a(k)) &&
                  same_bits(parallel.store->dimer_b(k), serial.store->dimer_b(k)),
              how + ": configuration " + std::to_string(k + 1) + " differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t lines = so2w::fuzz::line_count(text);

    const Outcome serial = outcome_of(text, [](so2w::FreeFormatReader& reader) { return so2w::read_configurations(reader); });
    struct Plan {
        unsigned threads;
        std::size_t part_bytes;
    };
    for (const Plan plan : {Plan{1, 13}, Plan{2, 50}, Plan{2, 97}, Plan{3, 4096}})
        check_same_outcome(outcome_of(text,
                                      [plan](so2w::FreeFormatReader& reader) {
                                          return so2w::read_configurations(reader, plan.threads, plan.part_bytes);
                                      }),
                           serial, std::to_string(plan.threads) + " threads, parts of " + std::to_string(plan.part_bytes));
    if (!serial.store) {
        so2w::fuzz::check_read_error_message(serial.message.c_str(), file_name, so2w::configuration_unit, lines);
        return 0;
    }
    const std::optional<so2w::ConfigurationStore>& store = serial.store;

    // A block is a count record and nine atom records, each read from a
    // record of its own.
    check(store->size() * 10 <= lines,
          std::to_string(store->size()) + " configurations read from " + std::to_string(lines) + " lines");
    for (std::size_t k = 0; k < store->size(); ++k) check_dimers(*store, k);

    // Any error here escapes as a finding.
    const so2w::ConfigurationStore reread = so2w::parse_configurations(written_out(*store), "written-out");
    check(reread.size() == store->size(), "the written-out geometries read back as a different count");
    for (std::size_t k = 0; k < store->size(); ++k)
        check(same_bits(reread.cluster(k), store->cluster(k)),
              "configuration " + std::to_string(k + 1) + " does not read back bit for bit");
    return 0;
}
