#include "configuration.hpp"

#include <array>
#include <string>

#include "free_format.hpp"

namespace so2w {

namespace {

// Cluster atoms (1-based) of dimer geometries A and B, in dimer order.
constexpr std::array<int, 6> dimer_a_atoms = {1, 2, 3, 4, 6, 7};
constexpr std::array<int, 6> dimer_b_atoms = {1, 2, 3, 5, 8, 9};

void append_atoms(std::vector<double>& store, std::span<const double, 27> cluster, const std::array<int, 6>& atoms)
{
    for (const int atom : atoms) {
        const auto first = cluster.begin() + 3 * (atom - 1);
        store.insert(store.end(), first, first + 3);
    }
}

// One atom record: the element symbol (read and not kept), then x, y, z.
void read_atom_record(FreeFormatReader& reader, std::span<double, 3> position)
{
    reader.begin_read();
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

void ConfigurationStore::add(std::span<const double, 27> cluster)
{
    cluster_.insert(cluster_.end(), cluster.begin(), cluster.end());
    append_atoms(dimer_a_, cluster, dimer_a_atoms);
    append_atoms(dimer_b_, cluster, dimer_b_atoms);
}

ConfigurationStore read_configurations(FreeFormatReader& reader)
{
    ConfigurationStore store;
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
