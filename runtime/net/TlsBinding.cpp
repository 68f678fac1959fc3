#include "runtime/net/TlsBinding.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/RegularFile.h"
#include "platform/TrustRoots.h"
#include "runtime/VqLog.h"
#include "runtime/net/RequestOutcome.h"
#include "platform/SigPipeGuard.h"
#include "runtime/net/SocketIo.h"
#include "runtime/net/TlsLibrary.h"
#include "runtime/net/VqNetUtil.h"

namespace {

constexpr int kTraceLevel = 3;
constexpr int kErrorLevel = 1;
// ERR_error_string writes at most this many bytes.
constexpr std::size_t kErrorTextSize = 256;
// Each round of the error-text loop asks the library again; it ends by itself after one,
// the bound only guards against a library that never answers 0.
constexpr int kMaxErrorTexts = 8;
// Queued library errors logged after a failure, oldest first.
constexpr int kMaxQueuedReasons = 8;
constexpr long kMinimumVersion = TLS1_2_VERSION;
// A certificate's issuer as shown, cut to this.
constexpr std::size_t kIssuerTextSize = 256;

void Trace(const char* text, int level = kTraceLevel) {
    if (VqLog* log = VqLog::GetInstance()) log->Log(text, level);
}

void Trace(const std::string& text, int level = kTraceLevel) { Trace(text.c_str(), level); }

template <class N>
void TraceNumber(const char* text, N number) {
    if (VqLog* log = VqLog::GetInstance()) log->Log(text, number, kTraceLevel);
}

const char* Environment(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

bool IsAddressLiteral(const char* host) {
    std::array<unsigned char, sizeof(in6_addr)> address{};
    return ::inet_pton(AF_INET, host, address.data()) == 1 || ::inet_pton(AF_INET6, host, address.data()) == 1;
}

// The handshake runs on a non-blocking socket that gets its own mode back on every way out, so
// that writes, reads and a handed-over socket block as before.
using platform::sockets::NonBlockingScope;

// Waits until the socket can be read (or written), by the request's deadline.
bool WaitReady(socket_t s, bool reading) { return socketio::WaitReady(s, reading ? POLLIN : POLLOUT); }

// The trust file named by SSL_CERT_FILE must be readable when the request starts: without its
// roots no chain could be checked. Reading it whole waits until the handshake is under way.
bool Readable(const char* file) { return platform::RegularFile::Open(file).has_value(); }

}  // namespace

struct TlsBinding::State {
    const TlsLibrary::Functions* table = nullptr;  // the process's libraries, kept loaded
    const SSL_METHOD* method = nullptr;
    SSL_CTX* context = nullptr;
    SSL* connection = nullptr;
    std::string trustFile;  // SSL_CERT_FILE, or empty
    std::string trustDir;   // SSL_CERT_DIR, the system's folder, or empty
    bool systemStore = false;  // neither: the roots of the system's certificate store
    enum class Trust { Pending, Loaded, Failed } trust = Trust::Pending;
    socket_t socket = INVALID_SOCKET;
    bool prepared = false;     // libraries, entry points, method and roots are there
    bool established = false;  // the handshake succeeded: writes and reads may go through
    bool endedWithoutNotify = false;
    bool timedOut = false;     // a wait of the handshake ran out of time
    std::string issuer;        // of the certificate the chain check rejected

    const TlsLibrary::Functions& Fn() const { return *table; }

    // Where the roots come from, read once for the request. The hashed folder costs a lookup
    // per certificate; the bundle file would be parsed whole for every request. An explicit
    // SSL_CERT_FILE / SSL_CERT_DIR replaces it.
    bool LocateTrust() {
        const char* file = Environment("SSL_CERT_FILE");
        const char* dir = Environment("SSL_CERT_DIR");
        trustFile = file ? file : "";
        trustDir = dir ? dir : "";
        if (!file && !dir) trustDir = platform::SystemTrustDirectory().value_or("");
        systemStore = trustFile.empty() && trustDir.empty();
        return !file || Readable(file);
    }

    // The client context, made once the socket is connected: the server sets up its side of
    // the connection meanwhile.
    bool MakeContext() {
        const auto& fn = Fn();
        context = fn.SSL_CTX_new(method);
        if (!context) return false;
        if (fn.SSL_CTX_ctrl(context, SSL_CTRL_SET_MIN_PROTO_VERSION, kMinimumVersion, nullptr) != 1) return false;
        fn.SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
        fn.SSL_CTX_set_cert_verify_callback(context, &State::VerifyChain, this);
        return true;
    }

    // The roots go into the context's store once, while the server works on its first
    // answer; the connection reads that store only when the server's certificate arrives.
    bool EnsureTrust() noexcept {
        if (trust == Trust::Pending) {
            const bool loaded =
                systemStore ? AddStoreRoots()
                            : Fn().SSL_CTX_load_verify_locations(context, trustFile.empty() ? nullptr : trustFile.c_str(),
                                                                 trustDir.empty() ? nullptr : trustDir.c_str()) == 1;
            trust = loaded ? Trust::Loaded : Trust::Failed;
        }
        return trust == Trust::Loaded;
    }

    // The system store's roots into the context's store; false when none could be added.
    bool AddStoreRoots() noexcept {
        const auto& fn = Fn();
        X509_STORE* store = fn.SSL_CTX_get_cert_store(context);
        if (!store) return false;
        std::size_t added = 0;
        for (const auto& der : *platform::SystemTrustCertificates()) {
            const unsigned char* at = der.data();
            X509* cert = fn.d2i_X509(nullptr, &at, static_cast<long>(der.size()));
            if (!cert) continue;
            if (fn.X509_STORE_add_cert(store, cert) == 1) ++added;
            fn.X509_free(cert);
        }
        fn.ERR_clear_error();  // a root already in the store leaves an error behind
        return added > 0;
    }

    // The context's chain check: the library's own, after the roots are in. Covers a server
    // whose certificate is read before the handshake's first step returns.
    static int VerifyChain(X509_STORE_CTX* check, void* arg) noexcept {
        auto* st = static_cast<State*>(arg);
        const int verified = st->EnsureTrust() ? st->Fn().X509_verify_cert(check) : 0;
        if (verified <= 0) st->NoteIssuer(check);
        return verified;
    }

    // The handshake without the server waiting on our trust store: the first step sends the
    // ClientHello from a non-blocking socket, the roots are loaded while the server answers,
    // and the rest waits in poll() by the request's deadline. The result is SSL_connect's.
    int Handshake(socket_t s) {
        const auto& fn = Fn();
        NonBlockingScope nonBlocking(s);
        platform::SigPipeGuard quiet;
        if (!nonBlocking.Active()) return EnsureTrust() ? fn.SSL_connect(connection) : -1;
        fn.SSL_ctrl(connection, SSL_CTRL_SET_READ_AHEAD, 1, nullptr);
        int result = fn.SSL_connect(connection);
        if (!EnsureTrust()) return result;
        while (result != 1) {
            const int error = fn.SSL_get_error(connection, result);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) break;
            if (!WaitReady(s, error == SSL_ERROR_WANT_READ)) {
                timedOut = errno == ETIMEDOUT;
                break;
            }
            result = fn.SSL_connect(connection);
        }
        fn.SSL_ctrl(connection, SSL_CTRL_SET_READ_AHEAD, 0, nullptr);
        return result;
    }

    // SNI for names (never for address literals) and the name or address the certificate
    // must carry; the subject's common name does not count.
    bool SetPeerName(const char* host) {
        if (!host || !*host) return false;
        const auto& fn = Fn();
        if (!IsAddressLiteral(host) &&
            fn.SSL_ctrl(connection, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                        const_cast<char*>(host)) != 1) {
            return false;
        }
        fn.SSL_set_hostflags(connection, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
        return fn.SSL_set1_host(connection, host) == 1;
    }

    void NoteIssuer(X509_STORE_CTX* check) noexcept {
        const auto& fn = Fn();
        const X509* certificate = fn.X509_STORE_CTX_get0_cert(check);
        const X509_NAME* name = certificate ? fn.X509_get_issuer_name(certificate) : nullptr;
        std::array<char, kIssuerTextSize> text{};
        if (name && fn.X509_NAME_oneline(name, text.data(), static_cast<int>(text.size()))) issuer = text.data();
    }

    // Why the handshake that returned result failed, in words; read before the error queue
    // is emptied.
    std::string HandshakeFailure(int result) const {
        if (timedOut) return TimedOutText();
        const auto& fn = Fn();
        switch (fn.SSL_get_verify_result(connection)) {
            case X509_V_OK: break;
            case X509_V_ERR_HOSTNAME_MISMATCH:
            case X509_V_ERR_IP_ADDRESS_MISMATCH:
                return "TLS: name mismatch";
            case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
            case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
            case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
            case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            case X509_V_ERR_CERT_UNTRUSTED:
                return "TLS: untrusted certificate (issuer " + (issuer.empty() ? std::string("unknown") : issuer) + ")";
            default:
                return std::string("TLS: certificate rejected (") +
                       fn.X509_verify_cert_error_string(fn.SSL_get_verify_result(connection)) + ")";
        }
        const unsigned long code = fn.ERR_peek_error();
        const char* reason = code ? fn.ERR_reason_error_string(code) : nullptr;
        if (reason) return std::string("TLS: protocol error (") + reason + ")";
        if (fn.SSL_get_error(connection, result) == SSL_ERROR_SYSCALL)
            return "TLS: protocol error (closed during the handshake)";
        return "TLS: protocol error";
    }

    // The error-text loop: the error code of the failed call, its text, and again for the
    // code asked with that code, until the library answers 0.
    void LogErrorTexts(int result) {
        const auto& fn = Fn();
        std::array<char, kErrorTextSize> text{};
        int error = fn.SSL_get_error(connection, result);
        for (int round = 0; error != 0 && round < kMaxErrorTexts; ++round) {
            fn.ERR_error_string(static_cast<unsigned long>(error), text.data());
            Trace(std::string("SSL_write error:") + text.data());
            error = fn.SSL_get_error(connection, error);
        }
        LogReasons();
    }

    // What the library itself recorded: the certificate check and its queued errors. Also
    // empties the queue, which must be empty before the next call for SSL_get_error to be right.
    void LogReasons() {
        const auto& fn = Fn();
        const long verify = fn.SSL_get_verify_result(connection);
        if (verify != X509_V_OK) {
            Trace(std::string("ConnectRequest() SSL certificate check: ") + fn.X509_verify_cert_error_string(verify));
        }
        std::array<char, kErrorTextSize> text{};
        for (int n = 0; n < kMaxQueuedReasons; ++n) {
            const unsigned long code = fn.ERR_get_error();
            if (code == 0) break;
            fn.ERR_error_string(code, text.data());
            Trace(std::string("ConnectRequest() SSL reason: ") + text.data());
        }
        fn.ERR_clear_error();
    }

    // One read or write on the non-blocking socket, waiting in poll() between the library's
    // steps: a record that drips in a byte at a time still ends by the request's deadline.
    template <class Step>
    int Transfer(Step step) {
        const auto& fn = Fn();
        NonBlockingScope nonBlocking(socket);
        platform::SigPipeGuard quiet;
        for (;;) {
            const int result = step();
            if (result > 0 || !nonBlocking.Active()) return result;
            const int error = fn.SSL_get_error(connection, result);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return result;
            if (!WaitReady(socket, error == SSL_ERROR_WANT_READ)) return result;
        }
    }

    // The peer closed the connection without a close_notify.
    bool UnexpectedEof(int result) const {
        const auto& fn = Fn();
        const int error = fn.SSL_get_error(connection, result);
        if (error == SSL_ERROR_SYSCALL) return fn.ERR_peek_error() == 0 && result == 0;
        return error == SSL_ERROR_SSL && ERR_GET_REASON(fn.ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
    }

    // The libraries stay loaded: other requests may be inside them.
    void Free() {
        if (table) {
            // No SSL_shutdown: the socket may go on bare with its new owner, and nothing of
            // this connection must be written to it any more.
            if (connection) table->SSL_free(connection);
            if (context) table->SSL_CTX_free(context);
            // Nothing of this request stays in the thread's error queue.
            table->ERR_clear_error();
        }
        connection = nullptr;
        established = false;
        socket = INVALID_SOCKET;
        context = nullptr;
        method = nullptr;
    }
};

TlsBinding::TlsBinding() = default;

TlsBinding::~TlsBinding() { Release(); }

bool TlsBinding::Prepare() {
    try {
        Release();
        m_state = std::make_unique<State>();
        State& st = *m_state;
        st.table = TlsLibrary::Get();
        bool ready = st.table != nullptr;
        if (ready) {
            st.method = st.Fn().TLS_client_method();
            ready = st.method && st.LocateTrust();
            st.prepared = ready;
        }
        if (!ready) {
            Trace("ConnectRequest() SSL context fail");
            Trace("ConnectRequest() SSL context fail", kErrorLevel);
            Release();
        }
        return ready;
    } catch (...) {
        Release();
        return false;
    }
}

bool TlsBinding::Open(socket_t s, const char* host) {
    m_failure.clear();
    try {
        if (!m_state || !m_state->prepared || m_state->context) {
            Trace("ConnectRequest() SSL establishment fail");
            Trace("ConnectRequest() SSL establishment fail", kErrorLevel);
            return false;
        }
        State& st = *m_state;
        const auto& fn = st.Fn();
        fn.ERR_clear_error();
        if (!st.MakeContext()) {
            Trace("ConnectRequest() SSL context fail");
            Trace("ConnectRequest() SSL context fail", kErrorLevel);
            return false;
        }
        st.connection = fn.SSL_new(st.context);
        if (!st.connection || !st.SetPeerName(host)) {
            Trace("ConnectRequest() SSL establishment fail");
            Trace("ConnectRequest() SSL establishment fail", kErrorLevel);
            return false;
        }
        if (fn.SSL_set_fd(st.connection, s) != 1) {
            Trace("ConnectRequest() SSL_set_fd fail");
            Trace("ConnectRequest() SSL_set_fd establisment fail", kErrorLevel);
            return false;
        }
        st.socket = s;
        Trace("ConnectRequest--pfnSSL_set_fd Done");
        TraceNumber("ConnectRequest--- ssl rwstate = ", fn.SSL_want(st.connection));
        // The connection's state is opaque in this library version: a connection made for
        // the TLS client method carries the SSL 3 / TLS record state, anything else does not.
        if (fn.SSL_get_ssl_method(st.connection) != st.method) {
            Trace("***********ssl-s3 is null!!!! returning*********");
            return false;
        }
        int result = 0;
        try {
            result = st.Handshake(s);
        } catch (...) {
            TraceNumber("error in SSL_connect!  Reason: ", 0);
            return false;
        }
        if (st.trust == State::Trust::Failed) {
            // The roots were unreadable after all: no chain could be checked.
            Trace("ConnectRequest() SSL context fail");
            Trace("ConnectRequest() SSL context fail", kErrorLevel);
            st.LogReasons();
            m_failure = "TLS: trusted roots unreadable";
            return false;
        }
        Trace("ConnectRequest--pfnSSL_connect Done");
        if (result != 1) {
            Trace("ConnectRequest() SSL_connect fail");
            Trace("ConnectRequest() SSL_connect establisment fail", kErrorLevel);
            m_failure = st.HandshakeFailure(result);
            st.LogErrorTexts(result);
            return false;
        }
        st.established = true;
        return true;
    } catch (...) {
        return false;
    }
}

int TlsBinding::Write(const char* data, int length) {
    try {
        if (!m_state || !m_state->established || !data) return -1;
        State& st = *m_state;
        const auto& fn = st.Fn();
        fn.ERR_clear_error();
        const int result = st.Transfer([&] { return fn.SSL_write(st.connection, data, length); });
        if (result < 1) st.LogErrorTexts(result);
        return result;
    } catch (...) {
        return -1;
    }
}

int TlsBinding::Read(char* buffer, int size) {
    try {
        if (!m_state || !m_state->established || !buffer || size <= 0) return -1;
        State& st = *m_state;
        const auto& fn = st.Fn();
        fn.ERR_clear_error();
        // Reading may write too (alerts, key updates).
        const int result = st.Transfer([&] { return fn.SSL_read(st.connection, buffer, size); });
        if (result > 0) return result;
        const int waitError = errno;  // ETIMEDOUT when the deadline ended the read
        if (fn.SSL_get_error(st.connection, result) == SSL_ERROR_ZERO_RETURN) return 0;
        if (st.UnexpectedEof(result)) {
            // HTTP/1.0 servers often end an answer this way; the caller judges whether it is whole.
            st.endedWithoutNotify = true;
            fn.ERR_clear_error();
            return 0;
        }
        st.LogErrorTexts(result);
        errno = waitError;
        return -1;
    } catch (...) {
        return -1;
    }
}

const std::string& TlsBinding::Failure() const { return m_failure; }

bool TlsBinding::EndedWithoutNotify() const { return m_state && m_state->endedWithoutNotify; }

void TlsBinding::Release() {
    if (!m_state) return;
    m_state->Free();
    m_state.reset();
}
