#include "platform/TrustRoots.h"

namespace platform {

std::optional<std::string> SystemTrustDirectory() { return std::nullopt; }

}  // namespace platform
