// The client side of the i-PI protocol: the state machine that answers a
// server's messages with the beads' energies and forces, and the run that
// connects to the server and, when asked, connects again after it has gone.
//
//   server STATUS    client NEEDINIT (before the first INIT), READY or HAVEDATA
//   server INIT      int32 bead index, int32 length, that many bytes (ignored)
//   server POSDATA   cell h and its inverse (9 float64 each, bohr), int32 atom
//                    count, 3 N float64 positions (bohr); the client computes
//   server GETFORCE  client FORCEREADY, float64 energy (hartree), int32 N,
//                    3 N float64 forces (hartree/bohr), 9 float64 virial
//                    (hartree), int32 length and the bytes of the extra string
//   server EXIT      the run ends
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "bead_evaluation.hpp"
#include "connection.hpp"
#include "socket_channel.hpp"

namespace so2w {

// The longest INIT string taken; a longer one (or a negative length) is a
// ProtocolError.
inline constexpr std::int32_t max_init_length = 1 << 20;

class DriverSession {
public:
    explicit DriverSession(BeadEvaluator& evaluator) : evaluator_(evaluator) {}

    // Answers the server's messages on channel until EXIT, from the state of
    // a new connection (NEEDINIT). Throws ProtocolError for what the protocol
    // does not allow (the channel should then be closed), ConnectionLost,
    // IdleTimeout and StopRequested from the channel, and the evaluation's
    // errors. Returns the number of beads evaluated by the session in all
    // its connections.
    std::size_t serve(SocketChannel& channel);

    // The bead index of the last INIT.
    std::int32_t bead_index() const { return bead_index_; }

private:
    void receive_init(SocketChannel& channel);
    void receive_positions(SocketChannel& channel);
    void send_forces(SocketChannel& channel);

    BeadEvaluator& evaluator_;
    bool initialised_ = false;
    bool have_data_ = false;
    std::int32_t bead_index_ = 0;
    std::size_t beads_ = 0;
    BeadResult result_{};
};

struct DriverOptions {
    ServerAddress address;
    ChannelOptions channel;
    std::chrono::milliseconds connect_timeout{10000};  // patience for the first connection
    // Once the server has gone: patience for a new connection; zero ends
    // the run at once with the ConnectionLost.
    std::chrono::milliseconds reconnect{0};
};

// Connects, serves until EXIT and returns the number of beads evaluated.
// A lost server is connected to again within options.reconnect (with a new
// session), or the run ends with the ConnectionLost, or with a ConnectionLost
// that also says no server came back in time.
std::size_t run_force_driver(const DriverOptions& options, BeadEvaluator& evaluator);

}  // namespace so2w
