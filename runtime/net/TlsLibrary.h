#pragma once

#include <cstddef>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "TlsLibraryNames.h"  // per system: the default library names

// libssl and libcrypto loaded by name, with the entry points the TLS requests use. The runtime
// never links them: the headers give only types, constants and the signatures (through
// decltype), and every call goes through a pointer looked up here.
//
// Each pair of names is loaded, looked up and initialised once and never unloaded: requests of
// any thread, and of the other plug-ins' copies of this code in the same process, may be inside
// the libraries at any time, and the libraries keep per-thread state and exit handlers of
// their own.
class TlsLibrary {
public:
    static constexpr const char* kSslSetting = "SslLibrary";
    static constexpr const char* kCryptoSetting = "CryptoLibrary";
    static constexpr const char* kDefaultSsl = kSystemSslLibrary;
    static constexpr const char* kDefaultCrypto = kSystemCryptoLibrary;

    struct Functions {
        decltype(&::SSL_CTX_free) SSL_CTX_free = nullptr;
        decltype(&::SSL_free) SSL_free = nullptr;
        decltype(&::SSL_read) SSL_read = nullptr;
        decltype(&::SSL_write) SSL_write = nullptr;
        decltype(&::ERR_error_string) ERR_error_string = nullptr;
        decltype(&::SSL_get_error) SSL_get_error = nullptr;
        decltype(&::SSL_connect) SSL_connect = nullptr;
        decltype(&::SSL_set_fd) SSL_set_fd = nullptr;
        decltype(&::SSL_new) SSL_new = nullptr;
        decltype(&::SSL_CTX_new) SSL_CTX_new = nullptr;
        decltype(&::TLS_client_method) TLS_client_method = nullptr;
        decltype(&::OPENSSL_init_ssl) OPENSSL_init_ssl = nullptr;
        decltype(&::OPENSSL_init_crypto) OPENSSL_init_crypto = nullptr;
        // What the checks and the version floor need besides.
        decltype(&::SSL_CTX_ctrl) SSL_CTX_ctrl = nullptr;
        decltype(&::SSL_ctrl) SSL_ctrl = nullptr;
        decltype(&::SSL_CTX_set_options) SSL_CTX_set_options = nullptr;
        decltype(&::SSL_CTX_set_verify) SSL_CTX_set_verify = nullptr;
        decltype(&::SSL_CTX_load_verify_locations) SSL_CTX_load_verify_locations = nullptr;
        decltype(&::SSL_set1_host) SSL_set1_host = nullptr;
        decltype(&::SSL_set_hostflags) SSL_set_hostflags = nullptr;
        decltype(&::SSL_want) SSL_want = nullptr;
        decltype(&::SSL_get_ssl_method) SSL_get_ssl_method = nullptr;
        decltype(&::SSL_get_verify_result) SSL_get_verify_result = nullptr;
        decltype(&::ERR_clear_error) ERR_clear_error = nullptr;
        decltype(&::ERR_get_error) ERR_get_error = nullptr;
        decltype(&::ERR_peek_error) ERR_peek_error = nullptr;
        decltype(&::X509_verify_cert_error_string) X509_verify_cert_error_string = nullptr;
        // The chain check run by the context's own verification step.
        decltype(&::SSL_CTX_set_cert_verify_callback) SSL_CTX_set_cert_verify_callback = nullptr;
        decltype(&::X509_verify_cert) X509_verify_cert = nullptr;
        // Why a handshake failed, in words: the rejected certificate's issuer and the reason.
        decltype(&::X509_STORE_CTX_get0_cert) X509_STORE_CTX_get0_cert = nullptr;
        decltype(&::X509_get_issuer_name) X509_get_issuer_name = nullptr;
        decltype(&::X509_NAME_oneline) X509_NAME_oneline = nullptr;
        decltype(&::ERR_reason_error_string) ERR_reason_error_string = nullptr;
        // Roots the system keeps in a store of its own (Windows), put into the context's store.
        decltype(&::SSL_CTX_get_cert_store) SSL_CTX_get_cert_store = nullptr;
        decltype(&::d2i_X509) d2i_X509 = nullptr;
        decltype(&::X509_STORE_add_cert) X509_STORE_add_cert = nullptr;
        decltype(&::X509_free) X509_free = nullptr;
    };

    // Pairs of library names one process keeps loaded; a further pair is refused.
    static constexpr std::size_t kMaxPairs = 4;

    // The entry points of the libraries the settings name (SslLibrary / CryptoLibrary), loaded
    // and initialised by the first caller; safe from any thread. Null when a library or an
    // entry point is missing or the libraries do not initialise: each failure is logged and the
    // next call tries again.
    static const Functions* Get();

    TlsLibrary() = delete;
};
