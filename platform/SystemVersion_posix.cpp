/*
 * Reads major.minor from uname's release, so 6.8.0-generic gives 6.8, and 0.0 when that fails.
 */
#include "platform/SystemVersion.h"

#include <sys/utsname.h>

#include <cstdio>

namespace platform {

SystemVersion CurrentSystemVersion() {
    SystemVersion version;
    utsname u{};
    if (::uname(&u) == 0 && std::sscanf(u.release, "%d.%d", &version.major, &version.minor) != 2) version = {};
    return version;
}

}  // namespace platform
