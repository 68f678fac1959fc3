#pragma once

namespace platform {

// The running system's version as major.minor: the kernel release on Linux, the Windows
// version (6.1 for Windows 7, 10.0 for Windows 10 and 11) there. 0.0 when it cannot be read.
struct SystemVersion {
    int major = 0;
    int minor = 0;
};
SystemVersion CurrentSystemVersion();

}  // namespace platform
