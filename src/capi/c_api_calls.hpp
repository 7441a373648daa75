// What every entry point of the C interface shares: the mapping of
// exceptions to status codes and the thread-local message, and the checks
// of pointer and count arguments.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <new>
#include <span>
#include <string>

#include "so2w.h"

#include "error.hpp"
#include "floating_point_mode.hpp"
#include "thread_count.hpp"

namespace so2w::capi {

// A NULL pointer or sizes that do not fit; reported as SO2W_INVALID_ARGUMENT.
class ArgumentError : public so2w::Error {
public:
    using so2w::Error::Error;
};

// Fixed-size storage, so that recording a message never allocates.
inline thread_local std::array<char, 1024> last_error_message{};

// Records the message, made of parts, cut to the storage.
inline int fail(int status, std::initializer_list<const char*> parts) noexcept
{
    std::size_t length = 0;
    for (const char* part : parts) {
        const std::size_t n = std::min(std::strlen(part), last_error_message.size() - 1 - length);
        std::memcpy(last_error_message.data() + length, part, n);
        length += n;
    }
    last_error_message[length] = '\0';
    return status;
}

using so2w::ProgramFloatingPointMode;

// Runs body, mapping every exception to its status code. Argument errors are
// prefixed with the function's name; library errors keep their message.
template <class Body>
int guarded(const char* function, Body&& body) noexcept
{
    try {
        const ProgramFloatingPointMode mode;
        body();
        return SO2W_OK;
    } catch (const ArgumentError& error) {
        return fail(SO2W_INVALID_ARGUMENT, {function, ": ", error.what()});
    } catch (const so2w::LimitStop& error) {
        return fail(SO2W_LIMIT_STOP, {error.what()});
    } catch (const so2w::InputOutputError& error) {
        return fail(SO2W_INPUT_OUTPUT_ERROR, {error.what()});
    } catch (const so2w::ParameterError& error) {
        return fail(SO2W_PARAMETER_ERROR, {error.what()});
    } catch (const so2w::Error& error) {
        return fail(SO2W_ERROR, {error.what()});
    } catch (const std::bad_alloc&) {
        return fail(SO2W_OUT_OF_MEMORY, {"out of memory"});
    } catch (const std::exception& error) {
        return fail(SO2W_ERROR, {error.what()});
    } catch (...) {
        return fail(SO2W_ERROR, {"unknown error"});
    }
}

inline void require(const void* pointer, const char* name)
{
    if (pointer == nullptr) throw ArgumentError(std::string(name) + " is NULL");
}

template <std::size_t N>
std::span<const double, N> in(const double* values, const char* name)
{
    require(values, name);
    return std::span<const double, N>(values, N);
}

template <std::size_t N>
std::span<double, N> out(double* values, const char* name)
{
    require(values, name);
    return std::span<double, N>(values, N);
}

inline double& out(double* value, const char* name)
{
    require(value, name);
    return *value;
}

// A thread count of the C interface: 0 (the default) to max_thread_count.
inline unsigned thread_count_argument(int threads)
{
    if (threads < 0 || static_cast<unsigned>(threads) > so2w::max_thread_count)
        throw ArgumentError("threads is " + std::to_string(threads) + ", not a count from 0 to " +
                            std::to_string(so2w::max_thread_count));
    return static_cast<unsigned>(threads);
}

}  // namespace so2w::capi
