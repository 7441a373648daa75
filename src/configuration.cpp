/*
 * Turns a free-format text of nine-atom records into a store of cluster geometries, with the two
 * dimer geometries cut from each as it is added. Both entry points build a reader, one from a path
 * and one from text in memory, and share one loop that takes an atom count and then that many atom
 * records.
 */
#include "configuration.hpp"

#include <array>
#include <string>

#include "free_format.hpp"

namespace so2w {

namespace {


// One atom record: the element symbol (read and not kept), then x, y, z.
void read_atom_record(FreeFormatReader& reader, std::span<double, 3> position)
{
    reader.begin_read();
    // The symbol is skipped without a check, so the file must already list its atoms in cluster
    // order. The code relies on fail not returning, since *text is dereferenced right after such a
    // test below.
    if (!reader.next_value()) reader.fail("end of file during a read");
    for (double& coordinate : position) {
        const auto text = reader.next_value();
        if (!text) reader.fail("end of file during a read");
        const auto value = parse_real(*text, NonFinite::accepted);
        if (!value) reader.fail("cannot read " + quoted_value(*text) + " as a coordinate");
        coordinate = *value;
    }
    reader.end_read();
}

}  // namespace

std::array<double, 18> dimer_geometry(std::span<const double, 27> cluster, const std::array<int, 6>& atoms)
{
    // Atom numbers are 1-based, hence the minus 1: for dimer B, i = 3 names atom 5, so
    // cluster[12..14] goes to dimer[9..11].
    std::array<double, 18> dimer{};
    for (std::size_t i = 0; i < atoms.size(); ++i)
        for (std::size_t axis = 0; axis < 3; ++axis)
            dimer[3 * i + axis] = cluster[3 * static_cast<std::size_t>(atoms[i] - 1) + axis];
    return dimer;
}

void ConfigurationStore::add(std::span<const double, 27> cluster)
{
    // The three arrays grow together by 27, 18 and 18 values, so one configuration index serves
    // them all.
    cluster_.insert(cluster_.end(), cluster.begin(), cluster.end());
    const std::array<double, 18> a = dimer_geometry(cluster, dimer_a_atoms);
    const std::array<double, 18> b = dimer_geometry(cluster, dimer_b_atoms);
    dimer_a_.insert(dimer_a_.end(), a.begin(), a.end());
    dimer_b_.insert(dimer_b_.end(), b.begin(), b.end());
}

ConfigurationStore read_configurations(FreeFormatReader& reader)
{
    ConfigurationStore store;
    // Reused for all configurations; the count check below ensures that all 27 values are
    // overwritten before add.
    std::array<double, 27> cluster{};
    while (const auto count = reader.read_integer_or_end()) {
        if (*count != atoms_per_configuration)
            reader.fail("configuration " + std::to_string(store.size() + 1) + " has " + std::to_string(*count) +
                        " atoms; this system has 9");
        for (int atom = 0; atom < atoms_per_configuration; ++atom)
            read_atom_record(reader, std::span<double, 3>(&cluster[3 * atom], 3));
        store.add(cluster);
    }
    return store;
}

ConfigurationStore read_configurations(const std::string& path)
{
    FreeFormatReader reader(path, configuration_unit);
    return read_configurations(reader);
}

ConfigurationStore parse_configurations(std::string_view text, const std::string& file_name)
{
    FreeFormatReader reader(text, file_name, configuration_unit);
    return read_configurations(reader);
}

}  // namespace so2w
