// Errors raised by the library. The library never prints and never ends the
// process: every failure reaches the caller as one of these, carrying the one
// line that the program writes to standard error.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>

namespace so2w {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file could not be opened, read or written, or held something that is not
// what the read expects. The message names the file, the line, the unit and
// the cause.
class InputOutputError : public Error {
public:
    using Error::Error;
};

// A parameter file exceeds one of the fixed limits of its network set. The
// message starts with exactly one of "max_nhid...", "max_ndim...",
// "max_nw...", "max_ny...", followed by the file and the network in
// parentheses: "max_ny... (../weights/pesSO2/SO2net.1: network 1 of net1)".
class LimitStop : public Error {
public:
    using Error::Error;
};

// A parameter file that reads correctly but describes a network that cannot
// be evaluated soundly (node records out of range, empty scaling ranges, ...).
class ParameterError : public Error {
public:
    using Error::Error;
};

// The system's description of an error number, untranslated, so that
// messages do not depend on the locale of the process.
inline std::string system_error_description(int number)
{
    const char* const description = ::strerrordesc_np(number);
    return description != nullptr ? description : "error " + std::to_string(number);
}

}  // namespace so2w
