#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Where the system keeps its trusted root certificates. Linux: a folder in OpenSSL's hashed form
// (/etc/ssl/certs). Windows: its certificate store, whose roots are handed out as DER; a TLS
// request there takes them unless SSL_CERT_FILE or SSL_CERT_DIR names roots of its own.
std::optional<std::string> SystemTrustDirectory();

using Certificates = std::vector<std::vector<std::uint8_t>>;
// The system store's roots, read once per process (none on Linux, or when the store cannot be
// read).
std::shared_ptr<const Certificates> SystemTrustCertificates();

}  // namespace platform
