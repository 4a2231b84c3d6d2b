/*
 * Repeats write on the unsent tail until n reaches zero; an n of 0 succeeds without a call.
 */
#include "common/write_fully.hpp"

#include <unistd.h>

#include <cerrno>

namespace veska {

bool write_fully(int fd, const char* data, std::size_t n) noexcept
{
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Without this exit a write taking nothing would repeat forever.
        if (w == 0) {
            errno = ENOSPC;
            return false;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace veska
