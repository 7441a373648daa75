#include "force_driver.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "cluster.hpp"
#include "driver_errors.hpp"

namespace so2w {

namespace {

constexpr std::int32_t cluster_atoms = atoms_per_configuration;

// The messages' numbers are copied as native values; the engines send them
// little-endian.
static_assert(std::endian::native == std::endian::little, "i-PI messages are little-endian");

// The bytes of a FORCEREADY reply: header, energy, count, forces, virial,
// length of the extra string and the string.
constexpr std::size_t reply_fixed_size = header_size + 8 + 4 + 27 * 8 + 9 * 8 + 4;

template <class T>
std::size_t put(std::array<std::byte, reply_fixed_size + extras_capacity>& buffer, std::size_t at, const T& value)
{
    std::memcpy(buffer.data() + at, &value, sizeof value);
    return at + sizeof value;
}

}  // namespace

std::size_t DriverSession::serve(SocketChannel& channel)
{
    initialised_ = false;
    have_data_ = false;
    for (;;) {
        const Header header = channel.read_header();
        if (header_is(header, "STATUS")) {
            channel.write_header(have_data_ ? "HAVEDATA" : initialised_ ? "READY" : "NEEDINIT");
        } else if (header_is(header, "INIT")) {
            receive_init(channel);
        } else if (header_is(header, "POSDATA")) {
            receive_positions(channel);
            ++beads_;
        } else if (header_is(header, "GETFORCE")) {
            send_forces(channel);
        } else if (header_is(header, "EXIT")) {
            return beads_;
        } else {
            throw ProtocolError("unknown message \"" + header_text(header) + "\" from the server");
        }
    }
}

void DriverSession::receive_init(SocketChannel& channel)
{
    bead_index_ = channel.read_int32("INIT");
    const std::int32_t length = channel.read_int32("INIT");
    if (length < 0 || length > max_init_length)
        throw ProtocolError("INIT: an initialisation string of " + std::to_string(length) +
                            " bytes (at most " + std::to_string(max_init_length) + " are taken)");
    // The string tells this surface nothing: read and dropped, in pieces.
    std::array<std::byte, 4096> scratch;
    for (std::int32_t left = length; left > 0;) {
        const std::size_t piece = std::min<std::size_t>(static_cast<std::size_t>(left), scratch.size());
        channel.read_exact(std::span(scratch).first(piece), "INIT");
        left -= static_cast<std::int32_t>(piece);
    }
    initialised_ = true;
}

void DriverSession::receive_positions(SocketChannel& channel)
{
    // The cell and its inverse mean nothing to an isolated cluster.
    std::array<double, 18> cells{};
    channel.read_float64s(cells, "POSDATA");
    const std::int32_t atoms = channel.read_int32("POSDATA");
    if (atoms != cluster_atoms)
        throw ProtocolError("POSDATA: " + std::to_string(atoms) + " atoms; the surface is of the " +
                            std::to_string(cluster_atoms) + " atoms of SO2.(H2O)2");
    std::array<double, 27> positions{};
    channel.read_float64s(positions, "POSDATA");
    for (std::size_t j = 0; j < positions.size(); ++j)
        if (!std::isfinite(positions[j]))
            throw ProtocolError("POSDATA: coordinate " + std::to_string(j % 3 + 1) + " of atom " +
                                std::to_string(j / 3 + 1) + " is not finite");
    have_data_ = false;
    evaluator_.evaluate(positions, result_);
    have_data_ = true;
}

void DriverSession::send_forces(SocketChannel& channel)
{
    if (!have_data_) throw ProtocolError("GETFORCE before any positions (POSDATA) to compute them from");
    std::array<std::byte, reply_fixed_size + extras_capacity> reply{};
    Header header;
    header.fill(' ');
    std::memcpy(header.data(), "FORCEREADY", 10);
    std::size_t at = put(reply, 0, header);
    at = put(reply, at, result_.energy);
    at = put(reply, at, cluster_atoms);
    at = put(reply, at, result_.forces);
    // Column by column: the servers (i-PI, ASE) read nine values row by row
    // and transpose them. W is symmetric, so this only fixes which rounding
    // of W_ab and W_ba lands where.
    std::array<double, 9> virial{};
    for (std::size_t a = 0; a < 3; ++a)
        for (std::size_t b = 0; b < 3; ++b) virial[3 * b + a] = result_.virial[3 * a + b];
    at = put(reply, at, virial);
    // Without extras one blank byte, as ASE's own client sends: some servers
    // take an empty string for a closed connection.
    std::array<char, extras_capacity> extras{};
    std::size_t length = 1;
    extras[0] = ' ';
    if (evaluator_.terms()) length = write_extras_json(result_, extras);
    at = put(reply, at, static_cast<std::int32_t>(length));
    std::memcpy(reply.data() + at, extras.data(), length);
    at += length;
    channel.write_all(std::span(reply).first(at));
    have_data_ = false;
}

std::size_t run_force_driver(const DriverOptions& options, BeadEvaluator& evaluator)
{
    DriverSession session(evaluator);
    SocketChannel channel = connect_to_server(options.address, options.connect_timeout, options.channel);
    for (;;) {
        try {
            return session.serve(channel);
        } catch (const ConnectionLost& lost) {
            channel.close();
            if (options.reconnect.count() <= 0) throw;
            try {
                channel = connect_to_server(options.address, options.reconnect, options.channel);
            } catch (const ConnectFailed& failed) {
                throw ConnectionLost(std::string(lost.what()) + "; no server again within " +
                                     seconds_text(options.reconnect) + " s (" + failed.what() + ")");
            }
        }
    }
}

}  // namespace so2w
