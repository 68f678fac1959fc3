#include "runtime/net/TlsLibrary.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "platform/DynamicLibrary.h"
#include "runtime/VqLog.h"
#include "runtime/VqSettings.h"

namespace {

constexpr int kErrorLevel = 1;
constexpr std::size_t kLibraryNameSize = 256;

using Name = std::array<char, kLibraryNameSize>;

void LogLine(const std::string& text, int level) {
    if (VqLog* log = VqLog::GetInstance()) log->Log(text.c_str(), level);
}

// The library name from the settings; an empty value means the default.
Name LibraryName(const char* key, const char* def) {
    Name name{};
    if (VqSettings* settings = VqSettings::GetInstance()) settings->GetSetting(key, def, name);
    if (name[0] == '\0') std::strncpy(name.data(), def, name.size() - 1);
    name.back() = '\0';
    return name;
}

bool Open(platform::DynamicLibrary& library, const Name& name) {
    if (library.Open(name.data())) return true;
    LogLine("Unable to load dll", kErrorLevel);
    LogLine("Error returned by LoadLibrary: " + library.Error(), kErrorLevel);
    return false;
}

template <class F>
bool Lookup(platform::DynamicLibrary& library, const char* name, F& slot) {
    slot = library.IsOpen() ? library.Function<F>(name) : nullptr;
    return slot != nullptr;
}

// One pair of libraries as loaded, with its table. Never destroyed, so no handle is ever
// closed: not at exit, not when this copy of the runtime is unloaded with its plug-in.
struct Loaded {
    Name sslName{};
    Name cryptoName{};
    platform::DynamicLibrary ssl;
    platform::DynamicLibrary crypto;
    TlsLibrary::Functions fn;
};

// Entries below g_count are complete and never change again; new ones are added under g_lock.
alignas(Loaded) unsigned char g_storage[TlsLibrary::kMaxPairs][sizeof(Loaded)];
std::atomic<std::size_t> g_count{0};
std::mutex g_lock;

Loaded& Entry(std::size_t i) { return *std::launder(reinterpret_cast<Loaded*>(g_storage[i])); }

const TlsLibrary::Functions* Find(std::size_t count, const Name& ssl, const Name& crypto) {
    for (std::size_t i = 0; i < count; ++i) {
        const Loaded& entry = Entry(i);
        if (std::strcmp(entry.sslName.data(), ssl.data()) == 0 && std::strcmp(entry.cryptoName.data(), crypto.data()) == 0)
            return &entry.fn;
    }
    return nullptr;
}

// Loads both libraries (each failure logged), looks up every entry point and initialises them.
bool Load(Loaded& l) {
    // Both loads are tried so that each missing library gets its own lines.
    const bool sslLoaded = Open(l.ssl, l.sslName);
    const bool cryptoLoaded = Open(l.crypto, l.cryptoName);

    auto& fn = l.fn;
    bool found = true;
#define VQ_TLS_ENTRY(library, name) found = Lookup(l.library, #name, fn.name) && found
    VQ_TLS_ENTRY(ssl, SSL_CTX_free);
    VQ_TLS_ENTRY(ssl, SSL_free);
    VQ_TLS_ENTRY(ssl, SSL_read);
    VQ_TLS_ENTRY(ssl, SSL_write);
    VQ_TLS_ENTRY(crypto, ERR_error_string);
    VQ_TLS_ENTRY(ssl, SSL_get_error);
    VQ_TLS_ENTRY(ssl, SSL_connect);
    VQ_TLS_ENTRY(ssl, SSL_set_fd);
    VQ_TLS_ENTRY(ssl, SSL_new);
    VQ_TLS_ENTRY(ssl, SSL_CTX_new);
    VQ_TLS_ENTRY(ssl, TLS_client_method);
    VQ_TLS_ENTRY(ssl, OPENSSL_init_ssl);
    VQ_TLS_ENTRY(crypto, OPENSSL_init_crypto);
    VQ_TLS_ENTRY(ssl, SSL_CTX_ctrl);
    VQ_TLS_ENTRY(ssl, SSL_ctrl);
    VQ_TLS_ENTRY(ssl, SSL_CTX_set_options);
    VQ_TLS_ENTRY(ssl, SSL_CTX_set_verify);
    VQ_TLS_ENTRY(ssl, SSL_CTX_load_verify_locations);
    VQ_TLS_ENTRY(ssl, SSL_set1_host);
    VQ_TLS_ENTRY(ssl, SSL_set_hostflags);
    VQ_TLS_ENTRY(ssl, SSL_want);
    VQ_TLS_ENTRY(ssl, SSL_get_ssl_method);
    VQ_TLS_ENTRY(ssl, SSL_get_verify_result);
    VQ_TLS_ENTRY(crypto, ERR_clear_error);
    VQ_TLS_ENTRY(crypto, ERR_get_error);
    VQ_TLS_ENTRY(crypto, ERR_peek_error);
    VQ_TLS_ENTRY(crypto, X509_verify_cert_error_string);
    VQ_TLS_ENTRY(ssl, SSL_CTX_set_cert_verify_callback);
    VQ_TLS_ENTRY(crypto, X509_verify_cert);
    VQ_TLS_ENTRY(crypto, X509_STORE_CTX_get0_cert);
    VQ_TLS_ENTRY(crypto, X509_get_issuer_name);
    VQ_TLS_ENTRY(crypto, X509_NAME_oneline);
    VQ_TLS_ENTRY(crypto, ERR_reason_error_string);
    VQ_TLS_ENTRY(ssl, SSL_CTX_get_cert_store);
    VQ_TLS_ENTRY(crypto, d2i_X509);
    VQ_TLS_ENTRY(crypto, X509_STORE_add_cert);
    VQ_TLS_ENTRY(crypto, X509_free);
#undef VQ_TLS_ENTRY
    if (!sslLoaded || !cryptoLoaded || !found) return false;
    // OpenSSL_add_all_algorithms and SSL_load_error_strings of this library version.
    return fn.OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr) == 1 &&
           fn.OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) == 1;
}

}  // namespace

const TlsLibrary::Functions* TlsLibrary::Get() {
    const Name ssl = LibraryName(kSslSetting, kDefaultSsl);
    const Name crypto = LibraryName(kCryptoSetting, kDefaultCrypto);
    if (const Functions* fn = Find(g_count.load(std::memory_order_acquire), ssl, crypto)) return fn;

    std::lock_guard lock(g_lock);
    const std::size_t count = g_count.load(std::memory_order_relaxed);
    if (const Functions* fn = Find(count, ssl, crypto)) return fn;
    if (count == kMaxPairs) {
        LogLine("TLS: no more pairs of TLS libraries can be loaded", kErrorLevel);
        return nullptr;
    }
    auto* entry = new (g_storage[count]) Loaded{ssl, crypto, {}, {}, {}};
    if (!Load(*entry)) {
        // A failed pair is closed again, so that the next call tries afresh.
        entry->~Loaded();
        return nullptr;
    }
    g_count.store(count + 1, std::memory_order_release);
    return &entry->fn;
}
