#include "platform/TrustRoots.h"

namespace platform {

std::optional<std::string> SystemTrustDirectory() { return "/etc/ssl/certs"; }

}  // namespace platform
