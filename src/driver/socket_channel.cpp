/*
 * Moves whole messages over a non-blocking socket. Each transfer tries recv or send first and
 * enters poll only when the kernel would block, then goes on from the byte it had reached; the
 * header, integer and float64 calls all run through these two loops. The wait watches the stop
 * descriptor beside the socket, so a stop, a silent server and a lost connection each leave as
 * their own exception type. An exception in mid-transfer leaves the stream inside a message, and
 * the channel keeps no record of how far it got.
 */
#include "socket_channel.hpp"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

#include "driver_errors.hpp"

namespace so2w {

namespace {

[[noreturn]] void throw_lost(int number)
{
    throw ConnectionLost("connection to the server lost: " + system_error_description(number));
}


bool is_lost_connection(int number)
{
    // These errors mean that the peer or the route to it is gone, and become ConnectionLost, which
    // a caller can answer by connecting again. Every other errno becomes a plain Error.
    return number == ECONNRESET || number == EPIPE || number == ENOTCONN || number == ECONNABORTED ||
           number == ETIMEDOUT || number == EHOSTUNREACH || number == ENETUNREACH || number == ENETDOWN;
}

// Throws StopRequested when the stop descriptor is readable in fds[1].
void check_stop(const pollfd& stop)
{
    if (stop.fd >= 0 && (stop.revents & (POLLIN | POLLHUP | POLLERR)) != 0) throw StopRequested("stopped");
}

}  // namespace

std::string seconds_text(std::chrono::milliseconds duration)
{
    char text[32];
    // to_chars gives the shortest digits that read back as the same double, whatever the locale:
    // 1250 ms becomes "1.25".
    const auto end = std::to_chars(text, text + sizeof text, static_cast<double>(duration.count()) / 1000.0).ptr;
    return std::string(text, end);
}

SocketChannel::SocketChannel(int descriptor, const ChannelOptions& options) : descriptor_(descriptor), options_(options)
{
    // F_SETFL replaces the whole set of status flags, so the present ones are read first and
    // O_NONBLOCK is added to them.
    const int flags = ::fcntl(descriptor_, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor_, F_SETFL, flags | O_NONBLOCK) < 0) {
        // The destructor does not run when a constructor throws, so the descriptor is closed here.
        // errno is saved first because close may change it.
        const int number = errno;
        close();
        throw Error("socket: cannot make it non-blocking: " + system_error_description(number));
    }
}

SocketChannel::~SocketChannel() { close(); }

// The source is left with -1, so its destructor closes nothing and the descriptor keeps a single
// owner.
SocketChannel::SocketChannel(SocketChannel&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), options_(other.options_)
{
}

SocketChannel& SocketChannel::operator=(SocketChannel&& other) noexcept
{
    // Without this test a self-move would close the channel's own socket.
    if (this != &other) {
        close();
        descriptor_ = std::exchange(other.descriptor_, -1);
        options_ = other.options_;
    }
    return *this;
}

void SocketChannel::close() noexcept
{
    // Resetting the descriptor makes a second call do nothing, so an explicit close followed by
    // the destructor is harmless.
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
}

void SocketChannel::wait_for(short events, std::string_view what)
{
    // poll takes an int of milliseconds: longer timeouts are clamped to the largest int, and zero
    // becomes -1, which waits without end.
    const int timeout = options_.idle_timeout.count() > 0
                            ? static_cast<int>(std::min<long long>(options_.idle_timeout.count(), 0x7fffffff))
                            : -1;
    for (;;) {
        pollfd fds[2] = {{descriptor_, events, 0}, {options_.stop_descriptor, POLLIN, 0}};
        // A count of 1 leaves the stop entry out when there is no stop descriptor.
        const int ready = ::poll(fds, options_.stop_descriptor >= 0 ? 2 : 1, timeout);
        if (ready < 0) {
            if (errno == EINTR) {
                // A signal's handler writes to the stop descriptor: look
                // at it before waiting again.
                pollfd stop = {options_.stop_descriptor, POLLIN, 0};
                if (stop.fd >= 0 && ::poll(&stop, 1, 0) > 0) check_stop(stop);
                continue;
            }
            throw Error("poll: " + system_error_description(errno));
        }
        // The stop is looked at before the socket, so it wins when both are ready in the same
        // poll.
        if (options_.stop_descriptor >= 0) check_stop(fds[1]);
        if (ready == 0)
            throw IdleTimeout("the server was silent for " + seconds_text(options_.idle_timeout) +
                              " s (--idle-timeout) waiting for " + std::string(what));
        // POLLHUP with data still to read: the read sees the data, then the end.
        if ((fds[0].revents & (events | POLLHUP | POLLERR)) != 0) return;
        if ((fds[0].revents & POLLNVAL) != 0) throw Error("socket: not open");
    }
}

void SocketChannel::read_exact(std::span<std::byte> bytes, std::string_view what)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Reading before waiting saves a poll when the bytes have already arrived. The request is
        // never for zero bytes, so a result of 0 can only mean that the server closed its end.
        const ssize_t got = ::recv(descriptor_, bytes.data() + done, bytes.size() - done, 0);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
            continue;
        }
        if (got == 0) {
            // Only read_header passes this text, so a close between two messages is told apart
            // from one inside a message. A payload cut off before its first byte still counts as
            // the middle: "(0 of 4 bytes)" for an int32.
            if (done == 0 && what == "a message")
                throw ConnectionLost("the server closed the connection");
            throw ConnectionLost("the server closed the connection in the middle of " + std::string(what) + " (" +
                                 std::to_string(done) + " of " + std::to_string(bytes.size()) + " bytes)");
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wait_for(POLLIN, what);
            continue;
        }
        if (is_lost_connection(errno)) throw_lost(errno);
        throw Error("socket: read error: " + system_error_description(errno));
    }
}

void SocketChannel::write_all(std::span<const std::byte> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t sent = ::send(descriptor_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent >= 0) {
            // The kernel may take only part of the bytes; the next send starts after them.
            done += static_cast<std::size_t>(sent);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wait_for(POLLOUT, "the server to read");
            continue;
        }
        if (is_lost_connection(errno)) throw_lost(errno);
        throw Error("socket: write error: " + system_error_description(errno));
    }
}

Header SocketChannel::read_header()
{
    // A stop asked for while the server kept the socket full is seen here,
    // between two messages, as well as in the waits.
    if (options_.stop_descriptor >= 0) {
        // A zero timeout only looks and does not wait.
        pollfd stop = {options_.stop_descriptor, POLLIN, 0};
        if (::poll(&stop, 1, 0) > 0) check_stop(stop);
    }
    Header header{};
    read_exact(std::as_writable_bytes(std::span(header)), "a message");
    return header;
}

void SocketChannel::write_header(std::string_view name)
{
    Header header;
    header.fill(' ');
    // Names longer than 12 characters are cut; shorter ones leave the spaces filled in above.
    std::copy_n(name.begin(), std::min(name.size(), header.size()), header.begin());
    write_all(std::as_bytes(std::span(header)));
}

std::int32_t SocketChannel::read_int32(std::string_view what)
{
    std::int32_t value = 0;
    read_exact(std::as_writable_bytes(std::span(&value, 1)), what);
    return value;
}

void SocketChannel::read_float64s(std::span<double> values, std::string_view what)
{
    read_exact(std::as_writable_bytes(values), what);
}

bool header_is(const Header& header, std::string_view name)
{
    // The length test comes first, since equal would otherwise read past the 12 bytes. The rest
    // must be spaces, so "INIT" does not match a header holding "INITX".
    if (name.size() > header.size() || !std::equal(name.begin(), name.end(), header.begin())) return false;
    return std::all_of(header.begin() + static_cast<std::ptrdiff_t>(name.size()), header.end(),
                       [](char c) { return c == ' '; });
}

std::string header_text(const Header& header)
{
    std::size_t length = header.size();
    while (length > 0 && header[length - 1] == ' ') --length;
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        // Through unsigned char, a byte such as 0xff prints as \xff; a negative char would widen
        // to a negative int and give more than two digits.
        const auto byte = static_cast<unsigned char>(header[i]);
        // The backslash is escaped too, so that a received backslash cannot be mistaken for the
        // start of an escape.
        if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
            text += static_cast<char>(byte);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            text += escaped;
        }
    }
    return text;
}

void pause_unless_stopped(std::chrono::milliseconds duration, int stop_descriptor)
{
    // The steady clock keeps the pause the same length when the system time is changed.
    const auto end = std::chrono::steady_clock::now() + duration;
    for (;;) {
        // The time left is worked out anew on each pass, so a poll cut short by a signal resumes
        // for the remainder only. The cast rounds down, so less than a millisecond left ends the
        // pause.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd stop = {stop_descriptor, POLLIN, 0};
        const int ready = ::poll(&stop, stop_descriptor >= 0 ? 1 : 0, static_cast<int>(left.count()));
        if (ready > 0) check_stop(stop);
    }
}

}  // namespace so2w
