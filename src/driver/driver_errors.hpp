// The failures of a force driver's connection to an i-PI server, each an
// so2w::Error with a one-line message, told apart by type so that the
// program can reconnect after a lost server and not after a refused message.
#pragma once

#include "error.hpp"

namespace so2w {

// The server sent what the protocol does not allow: an unknown header, a
// message out of turn, a count or length out of range, a non-finite number.
class ProtocolError : public Error {
public:
    using Error::Error;
};

// The server went away: the connection closed (between messages or in the
// middle of one) or reset.
class ConnectionLost : public Error {
public:
    using Error::Error;
};

// No connection could be made to the server within the time allowed.
class ConnectFailed : public Error {
public:
    using Error::Error;
};

// The server was silent for the idle timeout.
class IdleTimeout : public Error {
public:
    using Error::Error;
};

// A stop was asked for (the stop descriptor became readable): the program
// was sent SIGINT or SIGTERM.
class StopRequested : public Error {
public:
    using Error::Error;
};

}  // namespace so2w
