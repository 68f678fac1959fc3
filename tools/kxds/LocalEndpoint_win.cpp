/*
 * Unix sockets are unsupported here: every call fails with EAFNOSUPPORT.
 */
#include <cerrno>

#include "tools/kxds/Endpoint.h"

namespace kxds {

platform::sockets::OwnedSocket ConnectToLocal(const std::filesystem::path&) {
    errno = EAFNOSUPPORT;
    return {};
}

}  // namespace kxds
