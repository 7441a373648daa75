// Where an i-PI server listens and the connection to it: a UNIX socket
// /tmp/ipi_NAME, as the engines name theirs, or a TCP host and port.
#pragma once

#include <chrono>
#include <string>

#include "socket_channel.hpp"

namespace so2w {

struct ServerAddress {
    enum class Kind { unix_socket, tcp };
    Kind kind = Kind::unix_socket;
    std::string name;  // unix_socket: NAME of /tmp/ipi_NAME
    std::string host;  // tcp
    std::string port;  // tcp: a service number, 1 to 65535
};

// The path of the UNIX socket of a name: /tmp/ipi_NAME.
std::string unix_socket_path(const std::string& name);

// The address as a message names it: the socket's path, or host:port.
std::string address_text(const ServerAddress& address);

// Checks a UNIX socket name (not empty, no "/", a path that fits a socket
// address) or a TCP port (a whole number from 1 to 65535): an empty string
// when it is good, the cause otherwise.
std::string unix_socket_name_problem(const std::string& name);
std::string tcp_port_problem(const std::string& port);

// Connects to the server, trying again every 100 ms while it is not there
// (no socket file, connection refused, unreachable) until `patience` has
// passed; zero tries once. Throws ConnectFailed naming the address and the
// last cause, StopRequested when the stop descriptor becomes readable.
SocketChannel connect_to_server(const ServerAddress& address, std::chrono::milliseconds patience,
                                const ChannelOptions& options);

}  // namespace so2w
