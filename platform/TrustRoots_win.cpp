#include "platform/TrustRoots.h"

#include <windows.h>
#include <wincrypt.h>

namespace platform {

namespace {

// The store that certificate checks on Windows trust: the machine's and the user's roots.
Certificates ReadRootStore() {
    Certificates roots;
    HCERTSTORE store = ::CertOpenSystemStoreW(0, L"ROOT");
    if (!store) return roots;
    for (PCCERT_CONTEXT cert = nullptr; (cert = ::CertEnumCertificatesInStore(store, cert)) != nullptr;) {
        if (cert->dwCertEncodingType & X509_ASN_ENCODING)
            roots.emplace_back(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded);
    }
    ::CertCloseStore(store, 0);
    return roots;
}

}  // namespace

std::optional<std::string> SystemTrustDirectory() { return std::nullopt; }

std::shared_ptr<const Certificates> SystemTrustCertificates() {
    static const auto roots = std::make_shared<const Certificates>(ReadRootStore());
    return roots;
}

}  // namespace platform
