/*
 * Loops _write over what is left of data and drops each written prefix until nothing remains. A
 * zero or negative return ends the loop with false.
 */
#include <io.h>

#include <algorithm>
#include <climits>

#include "platform/WriteAll.h"

namespace platform {

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // _write takes an unsigned int count.
        const auto step = static_cast<unsigned int>(std::min<std::size_t>(data.size(), INT_MAX));
        const int n = ::_write(fd, data.data(), step);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace platform
