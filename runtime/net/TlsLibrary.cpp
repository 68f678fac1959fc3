#include "runtime/net/TlsLibrary.h"

#include <array>
#include <string>

#include "runtime/VqLog.h"
#include "runtime/VqSettings.h"

namespace {

constexpr int kErrorLevel = 1;
constexpr std::size_t kLibraryNameSize = 256;

void LogLine(const std::string& text, int level) {
    if (VqLog* log = VqLog::GetInstance()) log->Log(text.c_str(), level);
}

// The library name from the settings; an empty value means the default.
std::string LibraryName(const char* key, const char* def) {
    std::array<char, kLibraryNameSize> name{};
    if (VqSettings* settings = VqSettings::GetInstance()) settings->GetSetting(key, def, name);
    return name[0] != '\0' ? std::string(name.data()) : std::string(def);
}

bool Open(platform::DynamicLibrary& library, const char* key, const char* def) {
    if (library.Open(LibraryName(key, def))) return true;
    LogLine("Unable to load dll", kErrorLevel);
    LogLine("Error returned by LoadLibrary: " + library.Error(), kErrorLevel);
    return false;
}

template <class F>
bool Lookup(platform::DynamicLibrary& library, const char* name, F& slot) {
    slot = library.IsOpen() ? library.Function<F>(name) : nullptr;
    return slot != nullptr;
}

}  // namespace

bool TlsLibrary::Load() {
    Unload();
    // Both loads are tried so that each missing library gets its own lines.
    const bool sslLoaded = Open(m_ssl, kSslSetting, kDefaultSsl);
    const bool cryptoLoaded = Open(m_crypto, kCryptoSetting, kDefaultCrypto);

    bool found = true;
#define VQ_TLS_ENTRY(library, name) found = Lookup(library, #name, m_fn.name) && found
    VQ_TLS_ENTRY(m_ssl, SSL_CTX_free);
    VQ_TLS_ENTRY(m_ssl, SSL_free);
    VQ_TLS_ENTRY(m_ssl, SSL_read);
    VQ_TLS_ENTRY(m_ssl, SSL_write);
    VQ_TLS_ENTRY(m_crypto, ERR_error_string);
    VQ_TLS_ENTRY(m_ssl, SSL_get_error);
    VQ_TLS_ENTRY(m_ssl, SSL_connect);
    VQ_TLS_ENTRY(m_ssl, SSL_set_fd);
    VQ_TLS_ENTRY(m_ssl, SSL_new);
    VQ_TLS_ENTRY(m_ssl, SSL_CTX_new);
    VQ_TLS_ENTRY(m_ssl, TLS_client_method);
    VQ_TLS_ENTRY(m_ssl, OPENSSL_init_ssl);
    VQ_TLS_ENTRY(m_crypto, OPENSSL_init_crypto);
    VQ_TLS_ENTRY(m_ssl, SSL_CTX_ctrl);
    VQ_TLS_ENTRY(m_ssl, SSL_ctrl);
    VQ_TLS_ENTRY(m_ssl, SSL_CTX_set_options);
    VQ_TLS_ENTRY(m_ssl, SSL_CTX_set_verify);
    VQ_TLS_ENTRY(m_ssl, SSL_CTX_load_verify_locations);
    VQ_TLS_ENTRY(m_ssl, SSL_set1_host);
    VQ_TLS_ENTRY(m_ssl, SSL_set_hostflags);
    VQ_TLS_ENTRY(m_ssl, SSL_want);
    VQ_TLS_ENTRY(m_ssl, SSL_get_ssl_method);
    VQ_TLS_ENTRY(m_ssl, SSL_get_verify_result);
    VQ_TLS_ENTRY(m_crypto, ERR_clear_error);
    VQ_TLS_ENTRY(m_crypto, ERR_get_error);
    VQ_TLS_ENTRY(m_crypto, ERR_peek_error);
    VQ_TLS_ENTRY(m_crypto, X509_verify_cert_error_string);
    VQ_TLS_ENTRY(m_ssl, SSL_CTX_set_cert_verify_callback);
    VQ_TLS_ENTRY(m_crypto, X509_verify_cert);
    VQ_TLS_ENTRY(m_crypto, X509_STORE_CTX_get0_cert);
    VQ_TLS_ENTRY(m_crypto, X509_get_issuer_name);
    VQ_TLS_ENTRY(m_crypto, X509_NAME_oneline);
    VQ_TLS_ENTRY(m_crypto, ERR_reason_error_string);
#undef VQ_TLS_ENTRY
    return sslLoaded && cryptoLoaded && found;
}

void TlsLibrary::Unload() {
    m_fn = Functions{};
    m_ssl.Close();
    m_crypto.Close();
}
