/*
 * Fills the buffer from getrandom, calling again for the rest after a short return; an error gives
 * false, and an empty span gives true.
 */
#include <sys/random.h>

#include "platform/RandomBytes.h"

namespace platform {

bool FillRandom(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace platform
