// The configuration store, and the reader that takes the file one record
// after another.
#include "configuration.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <new>
#include <string>
#include <utility>

#include "configuration_records.hpp"
#include "free_format.hpp"
#include "thread_count.hpp"
#include "threads.hpp"

namespace so2w {

namespace {

// Names what is being read in the reader's messages while it lives.
class DescribedReads {
public:
    DescribedReads(FreeFormatReader& reader, std::function<std::string()> what) : reader_(reader)
    {
        reader_.describe_reads(std::move(what));
    }
    ~DescribedReads() { reader_.describe_reads({}); }
    DescribedReads(const DescribedReads&) = delete;
    DescribedReads& operator=(const DescribedReads&) = delete;

private:
    FreeFormatReader& reader_;
};

// One atom record: the element symbol (read and not kept), then x, y, z.
void read_atom_record(FreeFormatReader& reader, std::span<double, 3> position)
{
    reader.begin_read();
    if (!reader.next_value()) reader.fail("end of file during a read");
    const std::size_t record_line = reader.line();
    for (double& coordinate : position) {
        const auto value = reader.next_real_or_text(NonFinite::accepted);
        if (!value) reader.fail("end of file during a read");
        if (!value->value) {
            const std::string text = quoted_value(value->text);
            if (reader.line() == record_line) reader.fail("cannot read " + text + " as a coordinate");
            // The record's line holds too few values, and the next line does
            // not complete them: a block with fewer atoms than its count, say.
            reader.fail("not an atom record (too few values, and " + text + " on line " +
                            std::to_string(reader.line()) + " is not a coordinate)",
                        record_line);
        }
        coordinate = *value->value;
    }
    reader.end_read();
}

}  // namespace

// Makes room in the store for `count` more configurations: twice the room
// it has, but no more than the rest of the file can hold, a count record
// and nine atom records taking 73 bytes at least ("9", "S 0 0 0" and line
// ends; the last without its own). The store then grows with the
// configurations found and ends little larger than it needs, whatever the
// first parts of the file promise.
void make_room(ConfigurationStore& store, std::size_t count, const FreeFormatReader& reader)
{
    const std::size_t needed = store.size() + count;
    if (needed <= store.capacity()) return;
    constexpr std::size_t smallest_block = 2 + 9 * 8 - 1;
    std::size_t room = 2 * store.capacity();
    if (const auto rest = reader.unconsumed_bytes()) room = std::min(room, store.size() + *rest / smallest_block);
    store.reserve(std::max(needed, room));
}

void read_blocks(FreeFormatReader& reader, ConfigurationStore& store)
{
    std::array<double, 27> cluster{};
    int atom = -1;  // the atom record being read (0-based); -1 for the count record, 9 after the last
    const DescribedReads described(reader, [&store, &atom] {
        const std::string configuration = "configuration " + std::to_string(store.size() + 1);
        if (atom < 0) return "the count record of " + configuration;
        if (atom < atoms_per_configuration) return "atom " + std::to_string(atom + 1) + " of " + configuration;
        return configuration;
    });
    for (;;) {
        atom = -1;
        const auto count = reader.read_integer_or_end();
        if (!count) break;
        if (*count != atoms_per_configuration) {
            reader.describe_reads({});  // the message names the configuration itself
            reader.fail("configuration " + std::to_string(store.size() + 1) + " has " + std::to_string(*count) +
                        " atoms; this system has 9");
        }
        for (atom = 0; atom < atoms_per_configuration; ++atom)
            read_atom_record(reader, std::span<double, 3>(&cluster[3 * atom], 3));
        try {
            make_room(store, 1, reader);
            store.add(cluster);
        } catch (const std::bad_alloc&) {
            reader.fail("out of memory");
        }
    }
}

void ConfigurationStore::add(std::span<const double, 27> cluster)
{
    extend(1);
    set(size() - 1, cluster);
}

void ConfigurationStore::set(std::size_t k, std::span<const double, 27> cluster)
{
    std::copy(cluster.begin(), cluster.end(), &cluster_[27 * k]);
}

ConfigurationStore read_configurations(FreeFormatReader& reader)
{
    ConfigurationStore store;
    read_blocks(reader, store);
    return store;
}

ConfigurationStore read_configurations(const std::string& path)
{
    FreeFormatReader reader(path, configuration_unit);
    return read_configurations(reader, thread_count());
}

ConfigurationStore parse_configurations(std::string_view text, const std::string& file_name)
{
    FreeFormatReader reader(text, file_name, configuration_unit);
    return read_configurations(reader, thread_count());
}

}  // namespace so2w
