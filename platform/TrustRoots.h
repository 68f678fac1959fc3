#pragma once

#include <optional>
#include <string>

namespace platform {

// The folder where the system keeps its trusted root certificates in OpenSSL's hashed form
// (/etc/ssl/certs on Linux). None on Windows, whose roots live in its certificate store and not
// in a folder: a TLS request there takes its roots from SSL_CERT_FILE or SSL_CERT_DIR.
std::optional<std::string> SystemTrustDirectory();

}  // namespace platform
