/*
 * Holds the six network sets, gives each a load and an evaluation function, and reports on the
 * parameter files in use. The digest and the description first load the sets of all_network_sets,
 * since file digests and layer sizes are read from the loaded networks. Both walk that array in
 * order, so reordering it changes the digest.
 */
#include "network_sets.hpp"

#include "parameter_root.hpp"

namespace so2w {

NetworkSet net1(net1_limits);
NetworkSet net2(net2_limits);
NetworkSet net3(net3_limits);
NetworkSet net_dms1(net_dms1_limits);
NetworkSet net_dms2(net_dms2_limits);
NetworkSet net_dms3(net_dms3_limits);

std::string parameter_file_below_root(const NetworkLimits& limits, int k)
{
    return limits.file_stem + std::to_string(k);
}

namespace {

// The line sha256sum prints for network k's file.
std::string checksum_line(const NetworkSet& set, int k)
{
    // The two spaces and the newline belong to the sha256sum format; changing them changes the
    // overall digest.
    return hex_digest(set.network(k).file_digest) + "  " + parameter_file_below_root(set.limits, k) + "\n";
}

}  // namespace

std::string network_files_digest()
{
    Sha256 lines;
    for (NetworkSet* set : all_network_sets) ensure_loaded(*set);
    for (const NetworkSet* set : all_network_sets)
        for (int k = 1; k <= set->limits.networks; ++k) lines.add(checksum_line(*set, k));
    return hex_digest(lines.finish());
}

std::string network_sets_description()
{
    for (NetworkSet* set : all_network_sets) ensure_loaded(*set);
    std::string text = "parameter root " + absolute_directory(parameter_root()) + "\n";
    for (std::size_t s = 0; s < all_network_sets.size(); ++s) {
        // The index s serves both arrays, so network_set_table must list the sets in the order of
        // all_network_sets.
        const NetworkSet& set = *all_network_sets[s];
        text += std::string(set.limits.name) + ": " + network_set_table[s].owning_term + "\n";
        for (int k = 1; k <= set.limits.networks; ++k) {
            const Network& network = set.network(k);
            std::string layers;
            // Layers run from the input, 0, to the output, nhid + 1, so nhid = 2 gives four sizes.
            for (int l = 0; l <= network.nhid + 1; ++l) {
                if (l > 0) layers += ' ';
                layers += std::to_string(network.nl[static_cast<std::size_t>(l)]);
            }
            text += "  " + parameter_file_below_root(set.limits, k) + ": layers " + layers + ", sha256 " +
                    hex_digest(network.file_digest) + "\n";
        }
    }
    return text + "digest of the eleven files " + network_files_digest() +
           " (the SHA-256 of what sha256sum prints for them in this order, run in the root)\n";
}

void net_read1() { load_from_parameter_root(net1); }
void net2_read() { load_from_parameter_root(net2); }
void net3_read() { load_from_parameter_root(net3); }
void net_read_dms() { load_from_parameter_root(net_dms1); }
void net_read_dms3() { load_from_parameter_root(net_dms2); }
void net_read_dms3b() { load_from_parameter_root(net_dms3); }

// Each wrapper binds one set, giving the plain function pointer that the column and sum evaluators
// take. The names do not follow the set numbers: forward uses net2, forward_dms3 uses net_dms2 and
// forward_dms3b uses net_dms3.
void forward1(int k, const double* x, double* y) { forward_network(net1, k, x, y); }
void forward(int k, const double* x, double* y) { forward_network(net2, k, x, y); }
void forward3(int k, const double* x, double* y) { forward_network(net3, k, x, y); }
void forward_dms(int k, const double* x, double* y) { forward_network(net_dms1, k, x, y); }
void forward_dms3(int k, const double* x, double* y) { forward_network(net_dms2, k, x, y); }
void forward_dms3b(int k, const double* x, double* y) { forward_network(net_dms3, k, x, y); }

}  // namespace so2w
