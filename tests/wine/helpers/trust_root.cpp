// trust_root add|remove PEM: puts the certificate of a PEM file into the user's trusted roots, or
// takes it out again, as a user or an administrator would on Windows. Exit 0 when done.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Each exit path returns 2 for bad arguments, 1 for any failure, and 0 only when the add or remove
// succeeded.
int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "add") != 0 && std::strcmp(argv[1], "remove") != 0)) {
        std::fprintf(stderr, "usage: trust_root add|remove PEM\n");
        return 2;
    }
    // An unreadable or missing file leaves pem empty, so the decode below fails and the program
    // exits 1.
    std::ifstream in(argv[2], std::ios::binary);
    const std::string pem{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    DWORD size = 0;
    // A length of 0 reads pem up to its terminating NUL; this first call, with no buffer, only
    // reports the DER size, and the header form expects the BEGIN and END lines around the base64.
    if (!::CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) return 1;
    std::vector<BYTE> der(size);
    if (!::CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr)) return 1;
    HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (!store) return 1;
    bool done = false;
    if (std::strcmp(argv[1], "add") == 0) {
        // Replacing an existing copy lets the same certificate be added twice, with both runs
        // succeeding.
        done = ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                                  CERT_STORE_ADD_REPLACE_EXISTING, nullptr) != 0;
    } else {
        // Removal looks for the store's own copy equal to the decoded certificate; when none is
        // there, found stays null and the exit is 1.
        PCCERT_CONTEXT wanted = ::CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size);
        PCCERT_CONTEXT found = wanted ? ::CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                                     CERT_FIND_EXISTING, wanted, nullptr)
                                      : nullptr;
        done = found && ::CertDeleteCertificateFromStore(found);
        if (wanted) ::CertFreeCertificateContext(wanted);
    }
    ::CertCloseStore(store, 0);
    return done ? 0 : 1;
}
