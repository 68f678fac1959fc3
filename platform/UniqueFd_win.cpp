/*
 * Uses the C runtime's _close; Close reports failure, and holding no descriptor counts as failure
 * too.
 */
#include <io.h>

#include "platform/UniqueFd.h"

namespace platform {

void UniqueFd::Reset(int fd) {
    if (m_fd >= 0 && m_fd != fd) ::_close(m_fd);
    m_fd = fd;
}

bool UniqueFd::Close() {
    const int fd = Release();
    return fd >= 0 && ::_close(fd) == 0;
}

}  // namespace platform
