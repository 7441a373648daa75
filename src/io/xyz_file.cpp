#include "xyz_file.hpp"

#include <algorithm>
#include <charconv>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "configuration_records.hpp"
#include "error.hpp"
#include "free_format.hpp"

namespace so2w {

namespace {

constexpr std::array<std::string_view, 9> cluster_symbols = {"S", "O", "O", "O", "O", "H", "H", "H", "H"};
constexpr std::array<std::string_view, 9> molecule_symbols = {"S", "O", "O", "O", "H", "H", "O", "H", "H"};
constexpr std::string_view atom_orders_named = "atom orders S O O O O H H H H, or S O O | O H H | O H H";

// A line longer than this is refused, as a free-format value is.
constexpr std::size_t max_line_length = max_value_length;

// Blanks are the free format's: space and tab.
bool is_blank(char c) { return byte_kind(c) == ByteKind::blank; }

bool is_blank_line(std::string_view line) { return std::all_of(line.begin(), line.end(), is_blank); }

// The line at the start of text: its length and that of its line end (a line
// feed, a carriage return and line feed, or a carriage return alone; none at
// the end of the text).
struct LineExtent {
    std::size_t length;
    std::size_t end_length;
};

LineExtent line_extent(std::string_view text, std::size_t scan_limit)
{
    const std::size_t scanned = std::min(text.size(), scan_limit);
    std::size_t length = 0;
    while (length < scanned && text[length] != '\n' && text[length] != '\r') ++length;
    if (length == text.size() || length == scanned) return {length, 0};
    const bool carriage_return_line_feed = text[length] == '\r' && length + 1 < text.size() && text[length + 1] == '\n';
    return {length, carriage_return_line_feed ? std::size_t{2} : std::size_t{1}};
}

// The fields of a line, separated by blanks.
void split_fields(std::string_view line, std::vector<std::string_view>& fields)
{
    fields.clear();
    std::size_t i = 0;
    while (true) {
        while (i < line.size() && is_blank(line[i])) ++i;
        if (i == line.size()) return;
        const std::size_t start = i;
        while (i < line.size() && !is_blank(line[i])) ++i;
        fields.push_back(line.substr(start, i - start));
    }
}

// Takes the file line by line through the reader's bulk access, each line
// at most max_line_length bytes.
class LineReader {
public:
    explicit LineReader(FreeFormatReader& reader) : reader_(reader) {}

    // The next line without its line end, or nothing at the end of the file.
    // The view stays valid until the next call.
    std::optional<std::string_view> next()
    {
        const std::string_view text = reader_.pending_text(max_line_length + 2);
        if (text.empty()) return std::nullopt;
        ++line_;
        const LineExtent extent = line_extent(text, max_line_length + 1);
        if (extent.length > max_line_length)
            fail("line " + quoted_value(text.substr(0, extent.length)) + " is longer than the limit of " +
                 std::to_string(max_line_length) + " characters");
        reader_.consume_records(extent.length + extent.end_length, extent.end_length > 0 ? 1 : 0);
        return text.substr(0, extent.length);
    }

    // Line number (1-based) of the last line returned.
    std::size_t line() const { return line_; }
    [[noreturn]] void fail(std::string_view cause) const { reader_.fail(cause, line_); }
    FreeFormatReader& reader() { return reader_; }

private:
    FreeFormatReader& reader_;
    std::size_t line_ = 0;
};

// One key=value pair of an extended XYZ comment line; a key alone is a flag
// with an empty value.
struct KeyValue {
    std::string_view key;
    std::string_view value;  // without its quotes
    bool has_value;
};

// The key=value pairs of a comment line: keys and plain values run to a
// blank, values may be quoted ("..." with backslash escapes left in place)
// or bracketed ({...} or [...]); blanks may stand around the equals sign.
// Nothing when a quote or bracket is not closed.
std::optional<std::vector<KeyValue>> key_value_pairs(std::string_view line)
{
    std::vector<KeyValue> pairs;
    std::size_t i = 0;
    const auto skip_blanks = [&] {
        while (i < line.size() && is_blank(line[i])) ++i;
    };
    while (true) {
        skip_blanks();
        if (i == line.size()) return pairs;
        const std::size_t key_start = i;
        while (i < line.size() && !is_blank(line[i]) && line[i] != '=') ++i;
        KeyValue pair{line.substr(key_start, i - key_start), {}, false};
        skip_blanks();
        if (i < line.size() && line[i] == '=') {
            ++i;
            skip_blanks();
            pair.has_value = true;
            if (i < line.size() && (line[i] == '"' || line[i] == '{' || line[i] == '[')) {
                const char close = line[i] == '"' ? '"' : line[i] == '{' ? '}' : ']';
                const std::size_t start = ++i;
                while (i < line.size() && line[i] != close) i += line[i] == '\\' && close == '"' ? 2 : 1;
                if (i >= line.size()) return std::nullopt;
                pair.value = line.substr(start, i - start);
                ++i;
            } else {
                const std::size_t start = i;
                while (i < line.size() && !is_blank(line[i])) ++i;
                pair.value = line.substr(start, i - start);
            }
        }
        pairs.push_back(pair);
    }
}

// Whether a comment line holds at least one key=value pair (a key alone, a
// flag, is not one), as an extended XYZ comment line does.
bool has_key_value_pair(std::string_view line)
{
    const auto pairs = key_value_pairs(line);
    return pairs && std::any_of(pairs->begin(), pairs->end(), [](const KeyValue& pair) { return pair.has_value; });
}

// Where an atom line holds the species and the three positions, and how many
// columns it has.
struct Columns {
    std::size_t species = 0;
    std::size_t position = 1;
    std::size_t count = 4;
};

// The columns that a Properties value (name:type:count triples) gives, or
// nothing with the cause in `cause`.
std::optional<Columns> properties_columns(std::string_view properties, std::string& cause)
{
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t colon = properties.find(':', start);
        parts.push_back(properties.substr(start, colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    const std::string quoted = quoted_value(properties);
    if (parts.size() % 3 != 0) {
        cause = "Properties " + quoted + " is not name:type:count triples";
        return std::nullopt;
    }
    std::optional<std::size_t> species;
    std::optional<std::size_t> position;
    std::size_t column = 0;
    for (std::size_t i = 0; i < parts.size(); i += 3) {
        const std::string_view name = parts[i];
        const std::string_view type = parts[i + 1];
        const auto count = parse_integer(parts[i + 2]);
        if (!count || *count < 1 || *count > 1000) {
            cause = "Properties " + quoted + ": cannot read " + quoted_value(parts[i + 2]) + " as a column count";
            return std::nullopt;
        }
        if (name == "species" && type == "S" && *count == 1) species = column;
        if (name == "pos" && type == "R" && *count == 3) position = column;
        column += static_cast<std::size_t>(*count);
    }
    if (!species) cause = "Properties " + quoted + " has no species column (species:S:1)";
    else if (!position) cause = "Properties " + quoted + " has no position columns (pos:R:3)";
    if (!species || !position) return std::nullopt;
    return Columns{*species, *position, column};
}

Columns columns_of_properties(std::string_view properties, const LineReader& lines)
{
    std::string cause;
    const auto columns = properties_columns(properties, cause);
    if (!columns) lines.fail(cause);
    return *columns;
}

// The atom columns of a frame from its comment line.
Columns columns_of_comment(std::string_view comment, InputFormat format, const LineReader& lines)
{
    if (format == InputFormat::xyz) return {};
    const auto pairs = key_value_pairs(comment);
    if (!pairs) {
        if (format == InputFormat::automatic) return {};  // free text with a stray quote
        lines.fail("cannot read the comment line as key=value pairs (a quote or bracket is not closed)");
    }
    for (const KeyValue& pair : *pairs)
        if (pair.key == "Properties" && pair.has_value) return columns_of_properties(pair.value, lines);
    return {};
}

// Which atom orders a frame's symbols still fit, as a set of bits.
constexpr unsigned fits_cluster = 1;
constexpr unsigned fits_molecule = 2;

// A symbol given as its atomic number stands for its element.
std::string_view element_of(std::string_view symbol)
{
    if (symbol == "16") return "S";
    if (symbol == "8") return "O";
    if (symbol == "1") return "H";
    return symbol;
}

unsigned orders_fitting(std::string_view given, int atom)
{
    const std::string_view symbol = element_of(given);
    return (symbol == cluster_symbols[atom] ? fits_cluster : 0U) | (symbol == molecule_symbols[atom] ? fits_molecule : 0U);
}

std::string expected_symbols(unsigned candidates, int atom)
{
    std::string expected;
    if (candidates & fits_cluster) expected = cluster_symbols[atom];
    if ((candidates & fits_molecule) && molecule_symbols[atom] != expected)
        expected += (expected.empty() ? "" : " or ") + std::string(molecule_symbols[atom]);
    return expected;
}

// What a frame's reads are at, for the messages.
struct FramePlace {
    std::size_t configuration = 1;
    enum class Part { count, comment, atom } part = Part::count;
    int atom = 0;  // 0-based
};

// Reads one frame after its count line; returns its order.
AtomOrder read_frame(LineReader& lines, FramePlace& place, InputFormat format, std::array<double, 27>& cluster,
                     std::vector<std::string_view>& fields)
{
    place.part = FramePlace::Part::comment;
    const auto comment = lines.next();
    if (!comment) lines.fail("end of file during a read");
    const bool extended = format == InputFormat::extended_xyz ||
                          (format == InputFormat::automatic && has_key_value_pair(*comment));
    const Columns columns = columns_of_comment(*comment, extended ? format : InputFormat::xyz, lines);

    std::array<double, 27> given{};
    unsigned candidates = fits_cluster | fits_molecule;
    place.part = FramePlace::Part::atom;
    for (place.atom = 0; place.atom < atoms_per_configuration; ++place.atom) {
        const auto line = lines.next();
        if (!line) lines.fail("end of file during a read");
        split_fields(*line, fields);
        if (fields.size() < columns.count)
            lines.fail("not an atom line (" + std::to_string(fields.size()) + " values where " +
                       std::to_string(columns.count) + " are needed)");
        const std::string_view symbol = fields[columns.species];
        const unsigned remaining = candidates & orders_fitting(symbol, place.atom);
        if (remaining == 0)
            lines.fail("symbol " + quoted_value(symbol) + " where " + expected_symbols(candidates, place.atom) +
                       " is expected (" + std::string(atom_orders_named) + ")");
        candidates = remaining;
        for (int axis = 0; axis < 3; ++axis) {
            const std::string_view text = fields[columns.position + static_cast<std::size_t>(axis)];
            const auto value = parse_real(text, NonFinite::accepted);
            if (!value) lines.fail("cannot read " + quoted_value(text) + " as a coordinate");
            given[static_cast<std::size_t>(3 * place.atom + axis)] = *value;
        }
    }
    const AtomOrder order = (candidates & fits_cluster) ? AtomOrder::cluster : AtomOrder::molecule;
    for (int atom = 0; atom < atoms_per_configuration; ++atom) {
        const int from = order == AtomOrder::cluster ? atom : molecule_atom_of_cluster_atom[atom];
        std::copy_n(&given[static_cast<std::size_t>(3 * from)], 3, &cluster[static_cast<std::size_t>(3 * atom)]);
    }
    return order;
}

}  // namespace

ConfigurationFile read_xyz_file(FreeFormatReader& reader, InputFormat format)
{
    ConfigurationFile file;
    LineReader lines(reader);
    FramePlace place;
    reader.describe_reads([&place] {
        const std::string configuration = "configuration " + std::to_string(place.configuration);
        switch (place.part) {
        case FramePlace::Part::count: return "the count line of " + configuration;
        case FramePlace::Part::comment: return "the comment line of " + configuration;
        case FramePlace::Part::atom: break;
        }
        return "atom " + std::to_string(place.atom + 1) + " of " + configuration;
    });
    std::array<double, 27> cluster{};
    std::vector<std::string_view> fields;
    while (true) {
        place = FramePlace{file.store.size() + 1};
        std::optional<std::string_view> line;
        do line = lines.next();
        while (line && is_blank_line(*line));
        if (!line) break;
        split_fields(*line, fields);
        const auto count = fields.size() == 1 ? parse_integer(fields[0]) : std::nullopt;
        if (!count) lines.fail("cannot read " + quoted_value(*line) + " as the atom count");
        if (*count != atoms_per_configuration) {
            reader.describe_reads({});  // the message names the configuration itself
            lines.fail("configuration " + std::to_string(place.configuration) + " has " + std::to_string(*count) +
                       " atoms; this system has 9");
        }
        const AtomOrder order = read_frame(lines, place, format, cluster, fields);
        try {
            make_room(file.store, 1, reader);
            file.store.add(cluster);
            file.orders.push_back(order);
        } catch (const std::bad_alloc&) {
            lines.fail("out of memory");
        }
    }
    reader.describe_reads({});
    return file;
}

namespace {

// Whether the text, as far as given (all of the file when complete), begins
// with a frame that reads as XYZ: blank lines, a count line of 9, any comment
// line, nine atom lines whose symbols (or atomic numbers) are in the cluster
// or the molecule order with three reals each (in the columns its Properties
// gives, when the comment line is key=value pairs that name them well), then
// blank lines and the end of the file or a count line. A line not held whole
// in the text counts against it.
bool first_frame_reads_as_xyz(std::string_view text, bool complete)
{
    const auto next_line = [&text, complete]() -> std::optional<std::string_view> {
        if (text.empty()) return std::nullopt;
        const LineExtent extent = line_extent(text, text.size());
        if (extent.end_length == 0 && !complete) return std::nullopt;
        const std::string_view line = text.substr(0, extent.length);
        text.remove_prefix(extent.length + extent.end_length);
        return line;
    };
    const auto next_nonblank_line = [&next_line] {
        std::optional<std::string_view> line;
        do line = next_line();
        while (line && is_blank_line(*line));
        return line;
    };
    std::vector<std::string_view> fields;
    const auto is_count_line = [&fields](std::string_view line) {
        split_fields(line, fields);
        return fields.size() == 1 && parse_integer(fields[0]).has_value();
    };
    const auto count = next_nonblank_line();
    if (!count || !is_count_line(*count) || *parse_integer(fields[0]) != atoms_per_configuration) return false;
    const auto comment = next_line();
    if (!comment) return false;
    Columns columns;
    const auto pairs = key_value_pairs(*comment);
    if (pairs && has_key_value_pair(*comment))
        for (const KeyValue& pair : *pairs)
            if (pair.key == "Properties" && pair.has_value) {
                std::string cause;
                columns = properties_columns(pair.value, cause).value_or(Columns{});
                break;
            }
    unsigned candidates = fits_cluster | fits_molecule;
    for (int atom = 0; atom < atoms_per_configuration; ++atom) {
        const auto line = next_line();
        if (!line) return false;
        split_fields(*line, fields);
        if (fields.size() < columns.count) return false;
        candidates &= orders_fitting(fields[columns.species], atom);
        if (candidates == 0) return false;
        for (std::size_t axis = 0; axis < 3; ++axis)
            if (!parse_real(fields[columns.position + axis], NonFinite::accepted)) return false;
    }
    // The end of the file, or a line not held whole when the text is not.
    const auto after = next_nonblank_line();
    if (!after) return complete;
    return is_count_line(*after);
}

void append_number(std::string& text, double value)
{
    char number[32];
    text.append(number, std::to_chars(number, number + sizeof number, value).ptr);
}

// The values, each times factor.
void append_vector(std::string& text, std::string_view key, std::span<const double> values, double factor)
{
    text += ' ';
    text += key;
    text += "=\"";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += ' ';
        append_number(text, values[i] * factor);
    }
    text += '"';
}

void append_scalar(std::string& text, std::string_view key, double value)
{
    text += ' ';
    text += key;
    text += '=';
    append_number(text, value);
}

}  // namespace

std::span<const std::string_view, 9> atom_symbols(AtomOrder order)
{
    return order == AtomOrder::cluster ? std::span(cluster_symbols) : std::span(molecule_symbols);
}

bool looks_like_free_format(std::string_view text, bool complete)
{
    return !first_frame_reads_as_xyz(text, complete);
}

// Blank lines aside, a first frame that reads as XYZ is at most twelve lines
// of at most max_line_length bytes and their line ends.
const std::size_t xyz_detection_bytes = 16 * (max_line_length + 2);

std::string quoted_comment_value(std::string_view text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        if (c == '\n') {
            quoted += "\\n";
            continue;
        }
        quoted += c;
    }
    return quoted + '"';
}

void append_extended_xyz_frame(std::string& text, std::span<const double, 27> cluster, AtomOrder order,
                               const FrameValues& values, std::span<const double> forces,
                               const ExtendedXyzUnits& units, std::string_view source_pairs)
{
    text += "9\nProperties=species:S:1:pos:R:3";
    if (!forces.empty()) text += ":forces:R:3";
    const std::span<const double, 12> record = values.record;
    // The totals are the networks' totals converted, not sums of converted
    // terms, so that dividing by the factor gives them back.
    append_scalar(text, "energy", values.total_energy * units.energy);
    append_vector(text, "dipole", values.total_dipole, units.dipole);
    append_scalar(text, "one_body_energy", record[0] * units.energy);
    append_scalar(text, "two_body_energy", record[1] * units.energy);
    append_scalar(text, "three_body_energy", record[2] * units.energy);
    append_vector(text, "one_body_dipole", record.subspan(3, 3), units.dipole);
    append_vector(text, "two_body_dipole", record.subspan(6, 3), units.dipole);
    append_vector(text, "three_body_dipole", record.subspan(9, 3), units.dipole);
    append_scalar(text, "length_unit", units.length);
    append_scalar(text, "energy_unit", units.energy);
    append_scalar(text, "dipole_unit", units.dipole);
    text += source_pairs;
    text += " pbc=\"F F F\"\n";
    const double force_unit = units.energy / units.length;
    const auto symbols = atom_symbols(order);
    for (int position = 0; position < atoms_per_configuration; ++position) {
        // The cluster atom given at this input position.
        int atom = position;
        if (order == AtomOrder::molecule)
            atom = static_cast<int>(std::find(molecule_atom_of_cluster_atom.begin(), molecule_atom_of_cluster_atom.end(), position) -
                                    molecule_atom_of_cluster_atom.begin());
        text += symbols[static_cast<std::size_t>(position)];
        for (int axis = 0; axis < 3; ++axis) {
            text += ' ';
            append_number(text, cluster[static_cast<std::size_t>(3 * atom + axis)] * units.length);
        }
        if (!forces.empty())
            for (int axis = 0; axis < 3; ++axis) {
                text += ' ';
                append_number(text, forces[static_cast<std::size_t>(3 * atom + axis)] * force_unit);
            }
        text += '\n';
    }
}

}  // namespace so2w
