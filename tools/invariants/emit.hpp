// Writers of the generated C++: the element lists as data, the raw sums and
// their reverse mode as straight-line code.
#pragma once

#include <filesystem>
#include <string>

#include "cluster.hpp"
#include "construction.hpp"
#include "reverse.hpp"
#include "straight_line.hpp"

namespace invariants {

// invariant_element.hpp: the types the element lists are written in.
std::string element_types_header();

// <name>_elements.hpp: every element's degree, orbit size, representative and
// members.
std::string element_list_header(const Cluster& cluster, const Construction& construction);

// <name>_raw_sums.hpp: the template that evaluates every raw orbit sum with
// the operations of the evaluation, the template that carries adjoints of the
// raw sums back to the distance variables with the steps of its reverse, the
// normalisation by degree and the adjoints of the normalisation.
std::string raw_sums_header(const Cluster& cluster, const Construction& construction, const Evaluation& evaluation,
                            const ReverseProgram& reverse);

void write_file(const std::filesystem::path& path, const std::string& text);

}  // namespace invariants
