#include "bead_evaluation.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "batch.hpp"
#include "cluster_derivatives.hpp"
#include "error.hpp"
#include "term_sums.hpp"
#include "vibration_model.hpp"

namespace so2w {

namespace {

// The input position of cluster atom k in the given order.
std::size_t input_atom(AtomOrder order, std::size_t k)
{
    return order == AtomOrder::molecule ? static_cast<std::size_t>(molecule_atom_of_cluster_atom[k]) : k;
}

void check_unit(double value, const char* name)
{
    if (!std::isfinite(value) || value <= 0.0)
        throw Error(std::string("the networks' ") + name + " unit must be positive and finite");
}

// Appends to a fixed buffer; the callers' text is bounded well below its size.
class JsonWriter {
public:
    explicit JsonWriter(std::span<char, extras_capacity> text) : text_(text) {}
    void put(std::string_view part)
    {
        for (const char c : part)
            if (size_ < text_.size()) text_[size_++] = c;
    }
    void number(double value)
    {
        if (!std::isfinite(value)) {
            put("null");
            return;
        }
        char digits[32];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    }
    void vector(const std::array<double, 3>& values)
    {
        put("[");
        for (std::size_t a = 0; a < 3; ++a) {
            if (a > 0) put(",");
            number(values[a]);
        }
        put("]");
    }
    std::size_t size() const { return size_; }

private:
    std::span<char, extras_capacity> text_;
    std::size_t size_ = 0;
};

constexpr std::string_view term_names[3] = {"one_body", "two_body", "three_body"};

}  // namespace

double bohr_in_angstrom() { return constants::bohr_radius / units::angstrom; }
double hartree_in_electronvolt() { return constants::hartree_energy / constants::elementary_charge; }

BeadEvaluator::BeadEvaluator(const NetworkUnits& units, AtomOrder order, bool terms, unsigned threads)
    : order_(order), terms_(terms)
{
    check_unit(units.length, "length");
    check_unit(units.energy, "energy");
    check_unit(units.dipole, "dipole");
    length_factor_ = bohr_in_angstrom() / units.length;
    energy_factor_ = units.energy / hartree_in_electronvolt();
    // (E/L in the networks' units) x (hartree per E) / (bohr per L)
    force_factor_ = energy_factor_ * length_factor_;
    dipole_factor_ = units.dipole / bohr_in_angstrom();
    if (terms_ && threads >= 2) pool_ = std::make_unique<TaskPool>(2);
}

BeadEvaluator::~BeadEvaluator() = default;

void BeadEvaluator::evaluate(std::span<const double, 27> positions, BeadResult& result)
{
    for (std::size_t k = 0; k < 9; ++k)
        for (std::size_t c = 0; c < 3; ++c) cluster_[3 * k + c] = positions[3 * input_atom(order_, k) + c] * length_factor_;
    if (!terms_) {
        evaluate_forces(result);
    } else if (pool_ && pool_->threads() >= 2) {
        // One pointer captured: the task fits std::function's own storage.
        struct Work {
            BeadEvaluator* evaluator;
            BeadResult* result;
        } work{this, &result};
        pool_->run(2, [w = &work](std::size_t task) {
            if (task == 0)
                w->evaluator->evaluate_forces(*w->result);
            else
                w->evaluator->evaluate_terms(*w->result);
        });
    } else {
        evaluate_forces(result);
        evaluate_terms(result);
    }

    // The configurational virial W = sum_i r_i (x) F_i, W_ab = sum_i r_ia F_ib,
    // with r in bohr as received and F in hartree/bohr: W is in hartree. For a
    // homogeneous strain r -> (1 + e) r, dE/de_ab = -sum_i F_ia r_ib, so
    // W_ab = -dE/de_ba; the energy does not change under rotation (the net
    // torque sum_i r_i x F_i vanishes), so W is symmetric and W = -dE/de.
    // A server turns it into the stress -W/V. As the cluster is isolated the
    // forces add up to zero and W does not depend on the origin.
    for (std::size_t a = 0; a < 3; ++a)
        for (std::size_t b = 0; b < 3; ++b) {
            double sum = 0.0;
            for (std::size_t i = 0; i < 9; ++i) sum += positions[3 * i + a] * result.forces[3 * i + b];
            result.virial[3 * a + b] = sum;
        }
}

void BeadEvaluator::evaluate_forces(BeadResult& result)
{
    std::array<double, 27> forces{};
    result.energy = cluster_energy_forces(cluster_, forces) * energy_factor_;
    for (std::size_t k = 0; k < 9; ++k)
        for (std::size_t c = 0; c < 3; ++c) result.forces[3 * input_atom(order_, k) + c] = forces[3 * k + c] * force_factor_;
}

void BeadEvaluator::evaluate_terms(BeadResult& result)
{
    const ResultsRecord record = evaluate_configuration(cluster_);
    const std::array<double, 3> total = record_total_dipole(record);
    for (std::size_t t = 0; t < 3; ++t) {
        result.term_energies[t] = record[t] * energy_factor_;
        for (std::size_t a = 0; a < 3; ++a) result.term_dipoles[t][a] = record[3 + 3 * t + a] * dipole_factor_;
    }
    for (std::size_t a = 0; a < 3; ++a) result.dipole[a] = total[a] * dipole_factor_;
}

std::size_t write_extras_json(const BeadResult& result, std::span<char, extras_capacity> text)
{
    JsonWriter json(text);
    json.put("{\"dipole\":");
    json.vector(result.dipole);
    json.put(",\"energies\":{");
    for (std::size_t t = 0; t < 3; ++t) {
        json.put(t > 0 ? ",\"" : "\"");
        json.put(term_names[t]);
        json.put("\":");
        json.number(result.term_energies[t]);
    }
    json.put("},\"dipoles\":{");
    for (std::size_t t = 0; t < 3; ++t) {
        json.put(t > 0 ? ",\"" : "\"");
        json.put(term_names[t]);
        json.put("\":");
        json.vector(result.term_dipoles[t]);
    }
    json.put("}}");
    return json.size();
}

}  // namespace so2w
