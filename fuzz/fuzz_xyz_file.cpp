// Fuzzes the XYZ and extended XYZ reader with whole files, in each format.
//
// A file either reads, and then every frame written out again as extended
// XYZ, in the order it came, reads back to the same geometries bit for bit
// and in the same order, or it is refused with one line naming the file, a
// line of the file and unit 1.

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "configuration.hpp"
#include "configuration_file.hpp"
#include "error.hpp"
#include "fuzz_support.hpp"
#include "xyz_file.hpp"

namespace {

using so2w::fuzz::check;

constexpr std::string_view file_name = "frames.xyz";

so2w::ConfigurationFile read(std::string_view text, so2w::InputFormat format)
{
    return so2w::parse_configuration_file(text, std::string(file_name), format);
}

std::string written_out(const so2w::ConfigurationFile& file)
{
    std::string text;
    const std::array<double, 12> record{};
    for (std::size_t k = 0; k < file.store.size(); ++k)
        so2w::append_extended_xyz_frame(text, file.store.cluster(k), file.orders[k], {record, 0.0, {}}, {},
                                        so2w::ExtendedXyzUnits{});
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t lines = so2w::fuzz::line_count(text);
    for (const so2w::InputFormat format :
         {so2w::InputFormat::automatic, so2w::InputFormat::xyz, so2w::InputFormat::extended_xyz}) {
        so2w::ConfigurationFile file;
        try {
            file = read(text, format);
        } catch (const so2w::Error& error) {
            so2w::fuzz::check_read_error_message(error.what(), file_name, so2w::configuration_unit, lines);
            continue;
        }
        check(file.orders.size() == file.store.size(), "an atom order per configuration");
        // Any error here escapes as a finding.
        const so2w::ConfigurationFile reread = read(written_out(file), so2w::InputFormat::extended_xyz);
        check(reread.store.size() == file.store.size(), "the written-out frames read back as a different count");
        for (std::size_t k = 0; k < file.store.size(); ++k) {
            check(std::memcmp(reread.store.cluster(k).data(), file.store.cluster(k).data(), 27 * sizeof(double)) == 0,
                  "configuration " + std::to_string(k + 1) + " does not read back bit for bit");
            check(reread.orders[k] == file.orders[k], "configuration " + std::to_string(k + 1) + " changed its order");
        }
    }
    return 0;
}
