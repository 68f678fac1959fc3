#include <sys/un.h>

#include <string>

#include "tools/kxds/Endpoint.h"

namespace kxds {

platform::sockets::OwnedSocket ConnectToLocal(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof address.sun_path) return {};
    text.copy(address.sun_path, text.size());
    // Non-blocking: a server whose backlog is full counts as not answering.
    platform::sockets::OwnedSocket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s || ::connect(s.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
    return s;
}

}  // namespace kxds
