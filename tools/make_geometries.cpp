// Writes a configuration file of plausible SO2-(H2O)2 geometries, in
// angstrom: near-equilibrium monomers with a little random variation of
// their bonds and angles, each turned at random, and the two waters placed
// around the sulfur at 2.5 to 5 angstrom without clashes.
//
// Usage: make_geometries [-n COUNT] [-s SEED] [-o FILE] [--format free|xyz|extxyz]
//
// The free format (the default) is that of min-02.xyz: per configuration a
// count record 9 and nine atom records. xyz adds an empty comment line after
// each count (empty, so that an extended XYZ reader finds no keys in it);
// extxyz makes that comment line name the columns,
// Properties=species:S:1:pos:R:3 pbc="F F F". The atoms and numbers are the
// same in all three.
//
// The output depends only on the seed: the generator is std::mt19937_64 and
// every uniform and normal variate is mapped from its raw output here rather
// than by the standard distributions, whose results differ between
// libraries.

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace {

constexpr std::string_view usage =
    "usage: make_geometries [-n COUNT] [-s SEED] [-o FILE] [--format free|xyz|extxyz]\n";

// A bound that keeps a mistyped count from filling the disk.
constexpr long long max_count = 100000000;

using Vector = std::array<double, 3>;
using Matrix = std::array<Vector, 3>;  // row by row

constexpr double degree = std::numbers::pi / 180.0;

// Monomer shapes: mean and standard deviation of bond length and angle.
constexpr double so_bond = 1.43;
constexpr double so_bond_spread = 0.01;
constexpr double oso_angle = 119.5 * degree;
constexpr double oso_angle_spread = 1.5 * degree;
constexpr double oh_bond = 0.957;
constexpr double oh_bond_spread = 0.008;
constexpr double hoh_angle = 104.5 * degree;
constexpr double hoh_angle_spread = 2.0 * degree;

// Intermolecular placement: S to each water oxygen and oxygen to oxygen
// between the waters, and the closest approach allowed between atoms of
// different molecules.
constexpr double closest_heavy_atoms = 2.5;
constexpr double farthest_heavy_atoms = 5.0;
constexpr double closest_to_hydrogen = 1.7;
constexpr double closest_hydrogens = 1.9;

// Attempts at placing the waters before giving up; a placement succeeds in
// roughly one attempt out of three.
constexpr int max_attempts = 100000;

class Sampler {
public:
    explicit Sampler(std::uint64_t seed) : engine_(seed) {}

    // Uniform in [0, 1), from the top 53 bits of one output.
    double uniform() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }

    double uniform(double low, double high) { return low + (high - low) * uniform(); }

    // Normal by the Box-Muller transform, cut at three standard deviations.
    double normal(double mean, double spread)
    {
        for (;;) {
            const double radius = std::sqrt(-2.0 * std::log(1.0 - uniform()));
            const double z = radius * std::cos(2.0 * std::numbers::pi * uniform());
            if (std::abs(z) <= 3.0) return mean + spread * z;
        }
    }

    // A rotation drawn uniformly, from a uniform unit quaternion.
    Matrix rotation()
    {
        const double u1 = uniform();
        const double a = 2.0 * std::numbers::pi * uniform();
        const double b = 2.0 * std::numbers::pi * uniform();
        const double x = std::sqrt(1.0 - u1) * std::sin(a);
        const double y = std::sqrt(1.0 - u1) * std::cos(a);
        const double z = std::sqrt(u1) * std::sin(b);
        const double w = std::sqrt(u1) * std::cos(b);
        return {{{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                 {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                 {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}}};
    }

    // A unit vector drawn uniformly over the sphere.
    Vector direction()
    {
        const double z = uniform(-1.0, 1.0);
        const double azimuth = 2.0 * std::numbers::pi * uniform();
        const double r = std::sqrt(1.0 - z * z);
        return {r * std::cos(azimuth), r * std::sin(azimuth), z};
    }

private:
    std::mt19937_64 engine_;
};

Vector add(const Vector& a, const Vector& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }

Vector scale(double s, const Vector& v) { return {s * v[0], s * v[1], s * v[2]}; }

Vector apply(const Matrix& m, const Vector& v)
{
    Vector w{};
    for (int i = 0; i < 3; ++i) w[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    return w;
}

double distance(const Vector& a, const Vector& b)
{
    const double dx = a[0] - b[0];
    const double dy = a[1] - b[1];
    const double dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// A bent triatomic (SO2 or water): the central atom and its two partners,
// turned at random and moved so that the central atom stands at centre.
struct Triatomic {
    Vector centre;
    Vector first;
    Vector second;
};

Triatomic bent_triatomic(Sampler& sampler, const Vector& centre, double bond, double bond_spread,
                         double angle, double angle_spread)
{
    const double first_bond = sampler.normal(bond, bond_spread);
    const double second_bond = sampler.normal(bond, bond_spread);
    const double half_angle = 0.5 * sampler.normal(angle, angle_spread);
    const Matrix turn = sampler.rotation();
    const Vector first{first_bond * std::sin(half_angle), 0.0, first_bond * std::cos(half_angle)};
    const Vector second{-second_bond * std::sin(half_angle), 0.0,
                        second_bond * std::cos(half_angle)};
    return {centre, add(centre, apply(turn, first)), add(centre, apply(turn, second))};
}

// The closest distance allowed between atoms of two different molecules.
double closest_allowed(bool first_is_hydrogen, bool second_is_hydrogen)
{
    if (first_is_hydrogen && second_is_hydrogen) return closest_hydrogens;
    if (first_is_hydrogen || second_is_hydrogen) return closest_to_hydrogen;
    return closest_heavy_atoms;
}

// Nine atoms in the order of the configuration file: S, O1, O2, the oxygens
// of water A and water B, the hydrogens of A, the hydrogens of B.
using Cluster = std::array<Vector, 9>;
constexpr std::array<std::string_view, 9> symbols{"S", "O", "O", "O", "O", "H", "H", "H", "H"};
constexpr std::array<int, 9> molecule_of{0, 0, 0, 1, 2, 1, 1, 2, 2};

bool clashes(const Cluster& atoms)
{
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        for (std::size_t j = i + 1; j < atoms.size(); ++j) {
            if (molecule_of[i] == molecule_of[j]) continue;
            const double allowed = closest_allowed(symbols[i] == "H", symbols[j] == "H");
            if (distance(atoms[i], atoms[j]) < allowed) return true;
        }
    }
    return false;
}

std::optional<Cluster> make_cluster(Sampler& sampler)
{
    const Vector sulfur{sampler.uniform(-2.0, 2.0), sampler.uniform(-2.0, 2.0),
                        sampler.uniform(-2.0, 2.0)};
    const Triatomic so2 =
        bent_triatomic(sampler, sulfur, so_bond, so_bond_spread, oso_angle, oso_angle_spread);

    for (int attempt = 0; attempt < max_attempts; ++attempt) {
        const Vector oxygen_a = add(
            sulfur, scale(sampler.uniform(closest_heavy_atoms, farthest_heavy_atoms),
                          sampler.direction()));
        const Vector oxygen_b = add(
            sulfur, scale(sampler.uniform(closest_heavy_atoms, farthest_heavy_atoms),
                          sampler.direction()));
        const Triatomic water_a =
            bent_triatomic(sampler, oxygen_a, oh_bond, oh_bond_spread, hoh_angle, hoh_angle_spread);
        const Triatomic water_b =
            bent_triatomic(sampler, oxygen_b, oh_bond, oh_bond_spread, hoh_angle, hoh_angle_spread);
        if (distance(oxygen_a, oxygen_b) > farthest_heavy_atoms) continue;

        const Cluster atoms{so2.centre,      so2.first,      so2.second,
                            water_a.centre,  water_b.centre, water_a.first,
                            water_a.second,  water_b.first,  water_b.second};
        if (!clashes(atoms)) return atoms;
    }
    return std::nullopt;
}

void append_number(std::string& text, double value)
{
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    text.append(buffer.data(), result.ptr);
}

enum class Format { free, xyz, extxyz };

void append_cluster(std::string& text, const Cluster& atoms, Format format)
{
    text += "9\n";
    switch (format) {
    case Format::free: break;
    case Format::xyz: text += '\n'; break;
    case Format::extxyz: text += "Properties=species:S:1:pos:R:3 pbc=\"F F F\"\n"; break;
    }
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        text += symbols[i];
        for (const double coordinate : atoms[i]) {
            text += ' ';
            append_number(text, coordinate);
        }
        text += '\n';
    }
}

template <typename Integer>
bool parse_integer(std::string_view text, Integer& value)
{
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

struct Options {
    long long count = 1000;
    std::uint64_t seed = 1;
    std::string output = "min-02.xyz";
    Format format = Format::free;
};

std::optional<Format> parse_format(std::string_view text)
{
    if (text == "free") return Format::free;
    if (text == "xyz") return Format::xyz;
    if (text == "extxyz") return Format::extxyz;
    return std::nullopt;
}

// Reads the command line into options; on a bad command line writes the
// reason to standard error and returns nothing.
std::optional<Options> parse_options(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag != "-n" && flag != "-s" && flag != "-o" && flag != "--format") {
            std::cerr << "make_geometries: unknown argument '" << flag << "'\n" << usage;
            return std::nullopt;
        }
        if (i + 1 == argc) {
            std::cerr << "make_geometries: " << flag << " needs a value\n" << usage;
            return std::nullopt;
        }
        const std::string_view value = argv[++i];
        if (flag == "-n") {
            if (!parse_integer(value, options.count) || options.count < 0 ||
                options.count > max_count) {
                std::cerr << "make_geometries: the count must be an integer from 0 to "
                          << max_count << ", not '" << value << "'\n";
                return std::nullopt;
            }
        } else if (flag == "-s") {
            if (!parse_integer(value, options.seed)) {
                std::cerr << "make_geometries: the seed must be a non-negative integer, not '"
                          << value << "'\n";
                return std::nullopt;
            }
        } else if (flag == "--format") {
            const std::optional<Format> format = parse_format(value);
            if (!format) {
                std::cerr << "make_geometries: the format must be free, xyz or extxyz, not '" << value
                          << "'\n";
                return std::nullopt;
            }
            options.format = *format;
        } else {
            if (value.empty()) {
                std::cerr << "make_geometries: the output file name is empty\n";
                return std::nullopt;
            }
            options.output = value;
        }
    }
    return options;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help")) {
        std::cout << usage;
        return 0;
    }
    const std::optional<Options> options = parse_options(argc, argv);
    if (!options) return 2;

    Sampler sampler(options->seed);
    std::string text;
    text.reserve(static_cast<std::size_t>(options->count) * 9 * 64);
    for (long long k = 0; k < options->count; ++k) {
        const std::optional<Cluster> atoms = make_cluster(sampler);
        if (!atoms) {
            std::cerr << "make_geometries: could not place the waters of configuration " << k + 1
                      << "\n";
            return 1;
        }
        append_cluster(text, *atoms, options->format);
    }

    std::ofstream file(options->output, std::ios::binary | std::ios::trunc);
    if (!file) {
        std::cerr << "make_geometries: cannot open '" << options->output << "' for writing\n";
        return 1;
    }
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    file.close();
    if (!file) {
        std::cerr << "make_geometries: writing '" << options->output << "' failed\n";
        return 1;
    }
    return 0;
}
