// One connected stream socket and the i-PI message framing over it: 12-byte
// space-padded ASCII headers and fixed-size payloads of native (little-
// endian) int32 and float64 values.
//
// The descriptor is non-blocking and every read and write waits in poll(),
// so that partial transfers, EINTR, a stop request and the idle timeout are
// handled in one place. Writes use MSG_NOSIGNAL: a server that has gone away
// is a ConnectionLost, never a SIGPIPE.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace so2w {

inline constexpr std::size_t header_size = 12;
using Header = std::array<char, header_size>;

struct ChannelOptions {
    // A read or write that waits this long without progress throws
    // IdleTimeout; zero waits without end.
    std::chrono::milliseconds idle_timeout{0};
    // A descriptor that becomes readable when a stop is asked for (the read
    // end of a signal handler's pipe), or -1. Any wait ends with
    // StopRequested once it is readable.
    int stop_descriptor = -1;
};

class SocketChannel {
public:
    SocketChannel() = default;
    // Takes ownership of a connected stream socket and makes it non-blocking.
    SocketChannel(int descriptor, const ChannelOptions& options);
    ~SocketChannel();
    SocketChannel(SocketChannel&& other) noexcept;
    SocketChannel& operator=(SocketChannel&& other) noexcept;
    SocketChannel(const SocketChannel&) = delete;
    SocketChannel& operator=(const SocketChannel&) = delete;

    bool is_open() const { return descriptor_ >= 0; }
    void close() noexcept;

    // Reads exactly bytes.size() bytes. `what` names the message in the
    // error: a close before the first byte of a header is the end of the
    // connection, after it a close in the middle of a message.
    void read_exact(std::span<std::byte> bytes, std::string_view what);
    void write_all(std::span<const std::byte> bytes);

    // The next header, as received (12 bytes, not trimmed).
    Header read_header();
    // Writes a header of at most 12 characters, padded with spaces.
    void write_header(std::string_view name);

    std::int32_t read_int32(std::string_view what);
    void read_float64s(std::span<double> values, std::string_view what);

private:
    // Waits until the socket is readable (or writable): throws StopRequested,
    // IdleTimeout, or ConnectionLost for an error condition on the socket.
    void wait_for(short events, std::string_view what);

    int descriptor_ = -1;
    ChannelOptions options_;
};

// Whether a header is the given name padded with spaces.
bool header_is(const Header& header, std::string_view name);

// The header as text for a message: trailing spaces removed, each byte
// outside printable ASCII written as \xNN.
std::string header_text(const Header& header);

// A duration in seconds as the shortest decimal of its double ("0.5", "10").
std::string seconds_text(std::chrono::milliseconds duration);

// Waits up to `duration` (or until the stop descriptor is readable, which
// throws StopRequested): the pause between connection attempts.
void pause_unless_stopped(std::chrono::milliseconds duration, int stop_descriptor);

}  // namespace so2w
