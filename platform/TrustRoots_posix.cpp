/*
 * On Linux: the fixed hashed certificate folder, and an empty list of roots.
 */
#include "platform/TrustRoots.h"

namespace platform {

std::optional<std::string> SystemTrustDirectory() { return "/etc/ssl/certs"; }

std::shared_ptr<const Certificates> SystemTrustCertificates() { return std::make_shared<const Certificates>(); }

}  // namespace platform
