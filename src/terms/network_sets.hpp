// The six network sets of the terms: one table of their names, parameter
// file stems, limits, the inputs their owning terms provide and what those
// terms are; the global sets themselves, their loaders and evaluators.
#pragma once

#include <array>
#include <string>

#include "network.hpp"
#include "network_loading.hpp"

namespace so2w {

// One network set as the terms use it: the limits the network engine checks
// it against (with its name, the length of the input vector the owning term
// provides and its file stem), and the term that owns it.
struct NetworkSetDefinition {
    NetworkLimits limits;
    const char* owning_term;
};

// In the order in which the program loads them: net1, net2, net3, net_dms1,
// net_dms2, net_dms3. The file stems lie below the parameter root, the
// network number follows.
inline constexpr std::array<NetworkSetDefinition, 6> network_set_table = {{
    //  name     K  max inputs  max nodes  max weights  term inputs  file stem
    {{"net1", 1, 59, 500, 7911, 3, "pesSO2/SO2net."},
     "one-body energy, on the 3 monomer invariants (energy_so2)"},
    {{"net2", 1, 59, 500, 40000, 58, "pes2b_SO2_H2O/SO3H2net."},
     "two-body energy, on the 58 dimer invariants (energy2b_so3h2)"},
    {{"net3", 1, 1200, 2000, 40000, 727, "pes3b_SO2_2H2O/SO4H4net."},
     "three-body energy, on the 727 trimer invariants (energy3b_so4h4)"},
    {{"net_dms1", 2, 35, 500, 5000, 5, "dmsSO2/SO2dms."},
     "one-body dipole, on input columns of 5 values (dipole_so2)"},
    {{"net_dms2", 3, 35, 500, 5000, 19, "dms2b_SO2_H2O/dms2bSO3H2."},
     "two-body dipole, on input columns of 19 values (dipole2b_so3h2)"},
    {{"net_dms3", 3, 100, 500, 8000, 43, "dms3b_SO2_2H2O/dms3bSO4H4."},
     "three-body dipole, on input columns of 43 values (dipole3b_so4h4)"},
}};

inline constexpr const NetworkLimits& net1_limits = network_set_table[0].limits;
inline constexpr const NetworkLimits& net2_limits = network_set_table[1].limits;
inline constexpr const NetworkLimits& net3_limits = network_set_table[2].limits;
inline constexpr const NetworkLimits& net_dms1_limits = network_set_table[3].limits;
inline constexpr const NetworkLimits& net_dms2_limits = network_set_table[4].limits;
inline constexpr const NetworkLimits& net_dms3_limits = network_set_table[5].limits;
inline constexpr std::array<const NetworkLimits*, 6> all_network_limits = {
    &net1_limits, &net2_limits, &net3_limits, &net_dms1_limits, &net_dms2_limits, &net_dms3_limits};

// The sets, each loaded from the parameter root on first use (ensure_loaded).
extern NetworkSet net1;
extern NetworkSet net2;
extern NetworkSet net3;
extern NetworkSet net_dms1;
extern NetworkSet net_dms2;
extern NetworkSet net_dms3;
inline constexpr std::array<NetworkSet*, 6> all_network_sets = {&net1, &net2, &net3, &net_dms1, &net_dms2, &net_dms3};

// The parameter file of network k of a set below the parameter root, as
// "pesSO2/SO2net.1".
std::string parameter_file_below_root(const NetworkLimits& limits, int k);

// The digest of the eleven parameter files of the six sets, each loaded
// first unless it is (ensure_loaded): the SHA-256 of the lines "DIGEST  FILE" that sha256sum prints for
// them, in the order of network_set_table, when run in the parameter root
// (FILE as parameter_file_below_root names it).
std::string network_files_digest();

// The six sets, each loaded first unless it is, described for a person: the absolute parameter root;
// per set its name and term, per network its file, its layer sizes (inputs
// to output) and the file's SHA-256; then network_files_digest().
std::string network_sets_description();

// Load a set from the parameter root whether or not it is loaded
// (load_from_parameter_root).
void net_read1();
void net2_read();
void net3_read();
void net_read_dms();
void net_read_dms3();
void net_read_dms3b();

// Evaluate network k of a loaded set (forward_network).
void forward1(int k, const double* x, double* y);
void forward(int k, const double* x, double* y);
void forward3(int k, const double* x, double* y);
void forward_dms(int k, const double* x, double* y);
void forward_dms3(int k, const double* x, double* y);
void forward_dms3b(int k, const double* x, double* y);

}  // namespace so2w
