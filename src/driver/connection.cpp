/*
 * Opens a stream socket to the server and repeats failed attempts until a deadline.
 * connect_to_server hands the time left to try_unix or try_tcp, and both finish in
 * connect_descriptor. Failures come back as an Attempt, so the outer loop alone decides between
 * another try and ConnectFailed, while a stop leaves through all levels as an exception. The name
 * check has to precede a UNIX connection, because the path is copied without a further length
 * test.
 */
#include "connection.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "driver_errors.hpp"

namespace so2w {

namespace {

// Serves both as the pause between attempts and as the shortest wait for a handshake.
constexpr std::chrono::milliseconds retry_interval{100};

// An attempt that failed: whether trying again may succeed, and why not.
struct Attempt {
    // Open only on success, -1 otherwise. Attempt does not close it: whoever receives it must.
    int descriptor = -1;
    bool retry = false;
    std::string cause;
};

// Errors that a server still starting can cause: ENOENT before its socket file exists,
// ECONNREFUSED before it listens, EAGAIN when a UNIX socket's queue is full. Others, such as
// EACCES, end the attempts at once.
bool server_may_come(int number)
{
    return number == ENOENT || number == ECONNREFUSED || number == ETIMEDOUT || number == EHOSTUNREACH ||
           number == ENETUNREACH || number == EAGAIN || number == ECONNRESET;
}

// Connects descriptor to the address, waiting at most `limit` for a TCP
// handshake (a non-blocking connect), and, while it waits, for a stop.
Attempt connect_descriptor(int descriptor, const sockaddr* address, socklen_t length, std::chrono::milliseconds limit,
                           int stop_descriptor)
{
    Attempt attempt;
    const int flags = ::fcntl(descriptor, F_GETFL);
    // The flag is not cleared again, so the channel receives a non-blocking descriptor.
    if (flags >= 0) ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
    if (::connect(descriptor, address, length) == 0) {
        attempt.descriptor = descriptor;
        return attempt;
    }
    int number = errno;
    // A connect interrupted by a signal goes on in the background, so EINTR is waited for like
    // EINPROGRESS and connect is not called again.
    if (number == EINPROGRESS || number == EINTR) {
        pollfd fds[2] = {{descriptor, POLLOUT, 0}, {stop_descriptor, POLLIN, 0}};
        int ready;
        do {
            // The lower bound gives a patience of zero a real chance of 100 ms, and keeps a
            // negative limit from making poll wait without end.
            ready = ::poll(fds, stop_descriptor >= 0 ? 2 : 1,
                           static_cast<int>(std::max<long long>(limit.count(), retry_interval.count())));
        } while (ready < 0 && errno == EINTR && !(stop_descriptor >= 0 && (fds[1].revents & POLLIN) != 0));
        // Tested before the result of the connection, so a stop wins even if both arrive together.
        // POLLHUP counts too: the other end of a stop pipe was closed.
        if (stop_descriptor >= 0 && (fds[1].revents & (POLLIN | POLLHUP)) != 0) {
            ::close(descriptor);
            throw StopRequested("stopped");
        }
        if (ready == 0) {
            // poll sets no errno when time runs out; ETIMEDOUT is supplied so that server_may_come
            // allows another try.
            number = ETIMEDOUT;
        } else {
            socklen_t size = sizeof number;
            // A writable descriptor only means that the handshake has ended. SO_ERROR tells how: 0
            // for connected, otherwise the error that connect would have given.
            if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &number, &size) != 0) number = errno;
            if (number == 0) {
                attempt.descriptor = descriptor;
                return attempt;
            }
        }
    }
    ::close(descriptor);
    // Uses the saved number, not errno, which close may have changed.
    attempt.retry = server_may_come(number);
    attempt.cause = system_error_description(number);
    return attempt;
}

Attempt try_unix(const std::string& name, std::chrono::milliseconds limit, int stop_descriptor)
{
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return {-1, false, "socket: " + system_error_description(errno)};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = unix_socket_path(name);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);  // checked to fit by unix_socket_name_problem
    return connect_descriptor(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address, limit,
                              stop_descriptor);
}

Attempt try_tcp(const ServerAddress& server, std::chrono::milliseconds limit, int stop_descriptor)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port must be numeric: no service name is looked up.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int status = ::getaddrinfo(server.host.c_str(), server.port.c_str(), &hints, &found);
    // Only a temporary failure of name resolution is worth repeating. For EAI_SYSTEM the cause is
    // in errno, not in the status.
    if (status != 0)
        return {-1, status == EAI_AGAIN, status == EAI_SYSTEM ? system_error_description(errno) : ::gai_strerror(status)};
    // Frees the list on each way out, including a StopRequested thrown during the loop.
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
    Attempt last{-1, false, "no address"};
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int descriptor = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (descriptor < 0) {
            last = {-1, false, "socket: " + system_error_description(errno)};
            continue;
        }
        // The first address that connects wins; if none does, the failure of the last one is
        // reported.
        last = connect_descriptor(descriptor, a->ai_addr, a->ai_addrlen, limit, stop_descriptor);
        if (last.descriptor >= 0) {
            // Messages are small and answered one by one: no coalescing delay.
            const int one = 1;
            ::setsockopt(last.descriptor, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return last;
        }
    }
    return last;
}

}  // namespace

std::string unix_socket_path(const std::string& name) { return "/tmp/ipi_" + name; }

std::string address_text(const ServerAddress& address)
{
    if (address.kind == ServerAddress::Kind::unix_socket) return unix_socket_path(address.name);
    // An IPv6 address in brackets, so that its colons are not the port's.
    const bool v6 = address.host.find(':') != std::string::npos;
    return (v6 ? "[" + address.host + "]" : address.host) + ":" + address.port;
}

std::string unix_socket_name_problem(const std::string& name)
{
    if (name.empty()) return "the name is empty";
    if (name.find('/') != std::string::npos) return "the name holds a '/' (it names /tmp/ipi_NAME)";
    if (name.find('\0') != std::string::npos) return "the name holds a NUL character";
    // Equality is refused as well, to leave room for the terminating NUL. With the 108 bytes of
    // Linux the path may have 107, and so the name 98 after the 9 of the prefix.
    if (unix_socket_path(name).size() >= sizeof(sockaddr_un::sun_path))
        return "/tmp/ipi_NAME is longer than a socket path may be (" +
               std::to_string(sizeof(sockaddr_un::sun_path) - 1) + " bytes)";
    return "";
}

std::string tcp_port_problem(const std::string& port)
{
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    // Comparing end with the end of the text refuses trailing characters, as in "80x". A number
    // too large for unsigned sets error, and 0 and 65536 fail the range test.
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535)
        return "not a port number (a whole number from 1 to 65535)";
    return "";
}

SocketChannel connect_to_server(const ServerAddress& address, std::chrono::milliseconds patience,
                                const ChannelOptions& options)
{
    // A steady clock, so that setting the system time neither shortens nor extends the patience.
    const auto end = std::chrono::steady_clock::now() + patience;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        const Attempt attempt = address.kind == ServerAddress::Kind::unix_socket
                                    ? try_unix(address.name, left, options.stop_descriptor)
                                    : try_tcp(address, left, options.stop_descriptor);
        if (attempt.descriptor >= 0) return SocketChannel(attempt.descriptor, options);
        const auto now = std::chrono::steady_clock::now();
        // The deadline is tested after the attempt, so at least one is made even with zero
        // patience.
        if (!attempt.retry || now >= end)
            throw ConnectFailed("cannot connect to the server at " + address_text(address) + ": " + attempt.cause);
        // The pause is cut to the time left: with 250 ms and immediate refusals, attempts start at
        // about 0, 100, 200 and 250 ms.
        pause_unless_stopped(std::min(retry_interval, std::chrono::duration_cast<std::chrono::milliseconds>(end - now)),
                             options.stop_descriptor);
    }
}

}  // namespace so2w
