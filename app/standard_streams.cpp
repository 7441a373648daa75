#include "standard_streams.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace so2w {

bool open_closed_standard_streams() noexcept
{
    for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number: this one, since the ones below are open.
        const int opened = ::open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened < 0) return false;
        if (opened != descriptor) {
            const bool moved = ::dup2(opened, descriptor) == descriptor;
            ::close(opened);
            if (!moved) return false;
        }
    }
    return true;
}

bool write_standard_output(std::string_view text) noexcept
{
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    const int cause = errno;
    // fclose flushes, and reports an error of the flush or of the close.
    if (std::fclose(stdout) != 0) return false;
    if (!written) errno = cause;
    return written;
}

}  // namespace so2w
