// VqNetUtil::ConnectRequest: one request on one connection, direct or through the configured
// proxy, plain or over TLS, with the answer read into a sink.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "runtime/tagREQUEST.h"
#include "runtime/PercentDecode.h"
#include "runtime/VqDevice.h"
#include "runtime/VqLog.h"
#include "runtime/VqSettings.h"
#include "runtime/net/AnswerReader.h"
#include "runtime/net/ProxyReport.h"
#include "runtime/net/ProxyRoute.h"
#include "runtime/net/ReceivedLog.h"
#include "runtime/net/RequestDeadline.h"
#include "runtime/net/RequestFormat.h"
#include "runtime/net/RequestOutcome.h"
#include "runtime/net/RequestTimings.h"
#include "runtime/net/SocketIo.h"
#include "runtime/net/TextStream.h"
#include "runtime/net/TlsBinding.h"
#include "runtime/net/UploadBody.h"
#include "runtime/net/VqNetUtil.h"

namespace {

// Seconds a close may linger to send queued data; if the option cannot be set, that is only
// logged.
constexpr int kLingerSeconds = 30;
// A relay probe is twelve bytes each way: seven bytes taken from the path plus five zero bytes go
// out, and ReadFirstAnswer waits for twelve bytes back.
constexpr std::size_t kProbeSize = 12;
constexpr std::size_t kProbePathBytes = 7;
// A null path is replaced by this array, and the probe branch spots that case by address and sends
// twelve zero bytes.
constexpr char kNoPath[] = "";
// What a request keeps of an answer in memory unless the setting MaxAnswerBytes says otherwise.
constexpr int kDefaultMaxAnswerBytes = 16 * 1024 * 1024;
// Origin text handed to RecordHttpProxy when a proxy is found from an answer.
constexpr char kDiscoveryOrigin[] = "util conreq";
// An answer whose Server or Via line names this is the broker's own.
constexpr char kBrokerServerName[] = "Resin";
// In the relay modes with a sink, what is kept of the relay's answer: its status line (HTTP test).
constexpr std::size_t kMaxFirstLine = 1024;

// Set while a plain request negotiates with the SOCKS proxy: a second one (also the proxy
// report sent from inside that negotiation) fails at once.
std::atomic_flag g_socksBusy = ATOMIC_FLAG_INIT;

// A dotted numeric host is taken as it is; any other host goes through getaddrinfo for IPv4 and
// the first result is used. On failure the outcome records why, and a lookup that succeeds with an
// empty list counts as name not found.
bool Resolve(const std::string& host, int port, sockaddr_in& out, VqLog* log) {
    out = {};
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<std::uint16_t>(port));
    platform::sockets::Start();
    if (::inet_pton(AF_INET, host.c_str(), &out.sin_addr) == 1) return true;
    log->Log("ConnectRequest--in inaddr_none", 3);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || !found) {
        log->Log("gethostbyname error: ", rc, 1);
        OutcomeRecorder::Fail(rc == EAI_NONAME || rc == EAI_NODATA || rc == 0 ? std::string("name not found")
                                                                              : std::string("name lookup failed: ") +
                                                                                    platform::sockets::LookupErrorText(rc));
        return false;
    }
    // Frees the result list on every return from here.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
    out.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    log->Log("ConnectRequest--done gethostbyname", 3);
    return true;
}

// What one call holds: the socket it was given and the TLS objects it made.
class RequestCall {
public:
    // Closing happens at most once because Release, Abandon and HandOver all set m_done. The
    // destructor runs Abandon, so any early return from ConnectRequest closes the socket and frees
    // the TLS objects unless one of these already ran.
    RequestCall(socket_t* socket, VqLog* log) : m_socket(socket), m_log(log) {}
    ~RequestCall() { Abandon(); }
    RequestCall(const RequestCall&) = delete;
    RequestCall& operator=(const RequestCall&) = delete;

    socket_t Socket() const { return *m_socket; }
    void SetConnected() { m_connected = true; }
    std::unique_ptr<TlsBinding>& Tls() { return m_tls; }

    // The release of a finished call, with its log lines.
    void Release() {
        m_log->Log("ConnectRequest --- Cleanup", 3);
        CloseSocket();
        if (m_tls) {
            m_log->Log("ConnectRequest --- SSL Cleanup", 3);
            m_tls->Release();
            m_tls.reset();
        }
        m_log->Log("ConnectRequest --- Done Cleanup", 3);
    }
    // A failure exit: the same release without its log lines.
    void Abandon() {
        CloseSocket();
        if (m_tls) {
            m_tls->Release();
            m_tls.reset();
        }
    }
    // Hand-over: the socket stays open for the caller; the TLS objects go without a word on the
    // connection, so the caller continues on the bare socket.
    void HandOver() {
        m_done = true;
        if (m_tls) {
            m_tls->Release();
            m_tls.reset();
        }
    }

private:
    // Shuts the send side only after a successful connect, then closes the socket and writes
    // INVALID_SOCKET back through the caller's pointer, so the caller's variable shows the socket
    // is gone.
    void CloseSocket() {
        if (m_done) return;
        m_done = true;
        if (*m_socket == INVALID_SOCKET) return;
        if (m_connected) platform::sockets::ShutdownSend(*m_socket);
        platform::sockets::Close(*m_socket);
        *m_socket = INVALID_SOCKET;
    }

    socket_t* m_socket;
    VqLog* m_log;
    std::unique_ptr<TlsBinding> m_tls;
    bool m_connected = false;
    bool m_done = false;
};

// The request buffer: kBufferSize bytes and a spare one that always ends its text.
class RequestBuffer {
public:
    // The extra byte lets a full kBufferSize-byte receive still be terminated, as the read loop
    // does with chunk[nRet].
    RequestBuffer() : m_bytes(VqNetUtil::kBufferSize + 1, '\0') {}
    char* Data() { return m_bytes.data(); }
    const char* Text() const { return m_bytes.data(); }
    // Copies text in; false when it does not fit.
    bool Put(std::string_view text) {
        if (text.size() > VqNetUtil::kBufferSize) return false;
        std::memcpy(m_bytes.data(), text.data(), text.size());
        m_bytes[text.size()] = '\0';
        return true;
    }

private:
    std::vector<char> m_bytes;
};

// A setting of zero or below, or one that does not parse, falls back to 16 MiB: MaxAnswerBytes=0
// gives 16777216. Because the setting is read as an int, the cap cannot exceed INT_MAX.
std::size_t MaxAnswerBytes() {
    const int bytes = VqSettings::GetInstance()->GetSettingInt("MaxAnswerBytes", kDefaultMaxAnswerBytes);
    return static_cast<std::size_t>(bytes > 0 ? bytes : kDefaultMaxAnswerBytes);
}

// Why a connect, send or receive failed, from its errno.
std::string SocketFailure(int code) {
    switch (code) {
        case ECONNREFUSED: return "connection refused";
        case ETIMEDOUT: return TimedOutText();
        case ECONNRESET: return "connection reset";
        case EHOSTUNREACH: return "host unreachable";
        case ENETUNREACH: return "network unreachable";
        // A TLS read that failed on the protocol, not on the socket.
        case 0: return "receive failed";
        default: return platform::sockets::ErrorText(code);
    }
}

// Example: a SOCKS route to host relay on port 1080 gives "SOCKS proxy relay:1080".
std::string RouteText(const ProxyRoute& route) {
    if (!route.proxy) return "direct";
    return std::string(route.socks ? "SOCKS proxy " : "HTTP proxy ") + route.host + ":" + std::to_string(route.port);
}

// In the relay modes: the relay's first answer into sink (a status line, or the probe's bytes),
// by the request's deadline. False when nothing came.
bool ReadFirstAnswer(socket_t s, int mode, TextStream* sink, VqNetUtil& net) {
    // The probe waits for exactly twelve bytes; other relay modes stop at the first newline or
    // after 1024 bytes. Each receive asks only for what is still wanted, so the 1024-byte chunk
    // always suffices.
    const std::size_t wanted = mode == VqNetUtil::kModeRelayProbe ? kProbeSize : kMaxFirstLine;
    std::string answer;
    char chunk[kMaxFirstLine];
    while (answer.size() < wanted &&
           (mode == VqNetUtil::kModeRelayProbe || answer.find('\n') == std::string::npos)) {
        const long got = socketio::Receive(s, chunk, wanted - answer.size());
        // An error or a close ends the loop with whatever arrived; an error is recorded as a
        // failure, but the partial answer still goes to the sink.
        if (got < 0) {
            OutcomeRecorder::Fail(SocketFailure(errno));
            break;
        }
        if (got == 0) break;
        answer.append(chunk, static_cast<std::size_t>(got));
    }
    RequestOutcome* outcome = OutcomeRecorder::Current();
    if (answer.empty()) OutcomeRecorder::Fail("closed without an answer");
    if (outcome) outcome->answerBytes = answer.size();
    // Only the send-only mode reads a status from the relay's first line, recording it both in the
    // outcome and as the last status.
    if (mode == VqNetUtil::kModeSendOnly && HttpStatusCode(answer) != 0) {
        if (outcome) outcome->status = HttpStatusCode(answer);
        net.SetLastStatus(answer.c_str());
    }
    sink->AppendRaw(answer);
    return !answer.empty();
}

// A negative result records the failure and closes the socket at once; true tells the caller to
// return -1.
bool SendFailed(long result, RequestCall& call, VqLog* log) {
    if (result >= 0) return false;
    OutcomeRecorder::Fail("send failed: " + SocketFailure(errno));
    log->Log("ConnectRequest(): error on GET send", 1);
    call.Abandon();
    return true;
}

void LogSent(std::string_view request, VqLog* log) {
    // The masked copy is built only when level 3 is logged.
    if (log->GetLogLevel() >= 3) log->Log("ConnectRequest() sent", RequestFormat::MaskedCopy(request).c_str(), 3);
    log->Log("ConnectRequest-- Done Calling  send", 3);
}

}  // namespace

// Opens a fresh stream socket and passes it on without keep-open. A socket handed over through
// pRequest outlives this call; otherwise the full overload closes it.
int VqNetUtil::ConnectRequest(const char* szHost, std::uint16_t nPort, char* szPath, TextStream* pSink,
                              tagREQUEST* pRequest, bool bSSL, bool bConnectTunnel, bool bRaw, int nMode,
                              bool bUpload) {
    socket_t s = platform::sockets::OpenStream();
    return ConnectRequest(szHost, nPort, szPath, pSink, pRequest, bSSL, bConnectTunnel, bRaw, nMode, bUpload, &s,
                          false);
}

int VqNetUtil::ConnectRequest(const char* szHost, std::uint16_t nPort, char* szPath, TextStream* pSink,
                              tagREQUEST* pRequest, bool bSSL, bool bConnectTunnel, bool bRaw, int nMode,
                              bool bUpload, socket_t* pSocket, bool bKeepOpen) {
    VqLog* log = VqLog::GetInstance();
    log->Log("ConnectRequest()", 3);
    // Without a socket pointer the call works on INVALID_SOCKET and returns -1 after the name
    // lookup.
    socket_t unused = INVALID_SOCKET;
    if (!pSocket) pSocket = &unused;
    if (!szHost) szHost = "";
    if (!szPath) szPath = const_cast<char*>(kNoPath);
    // Each request starts without the status line of the one before.
    SetLastStatus(nullptr);
    OutcomeRecorder recorder;
    // This call's record: target, route, address, status and byte counts are filled in as the
    // steps pass, and failure paths name their cause through OutcomeRecorder::Fail.
    RequestOutcome& outcome = *OutcomeRecorder::Current();
    outcome.target.Set(std::string(szHost) + ":" + std::to_string(nPort));
    RequestCall call(pSocket, log);
    // Everything from here to the answer's end shares one deadline.
    RequestDeadline deadline;
    RequestTimer timer;

    // TLS is prepared before any network work, so a missing library fails the call before any
    // lookup or connect.
    if (bSSL) {
        call.Tls() = std::make_unique<TlsBinding>();
        if (!call.Tls()->Prepare()) {
            OutcomeRecorder::Fail("TLS: library unavailable");
            return -1;
        }
    }

    // Cleared so that the errno logged when no socket is available belongs to this call.
    errno = 0;
    const ProxyRoute route = ChooseProxyRoute(szHost, nPort, bSSL, nMode);
    outcome.route.Set(RouteText(route));
    RequestFormat format;
    format.target = szPath;
    format.proxy = route.proxy;
    // Inside a CONNECT tunnel the request reaches the broker itself, not the proxy: the
    // proxy's credentials stay out of it.
    const bool connectTunnel = route.proxy && !route.socks && (bSSL || bConnectTunnel);
    if (!connectTunnel) format.auth = route.auth;
    // Through a proxy the request carries an absolute target prefix built from host and port.
    if (route.proxy) format.prefix = RequestFormat::AbsolutePrefix(szHost, nPort);

    sockaddr_in target{};
    // Resolves the route's host and port, which is where the socket connects: the proxy when there
    // is one.
    if (!Resolve(route.host, route.port, target, log)) return -1;
    // The numeric address is recorded only for a direct connection, where it is the target's own.
    if (!route.proxy) {
        char address[INET_ADDRSTRLEN] = "";
        if (::inet_ntop(AF_INET, &target.sin_addr, address, sizeof address)) outcome.address.Set(address);
    }
    RequestTimer::Mark(RequestTimer::Phase::Lookup);

    const socket_t s = *pSocket;
    if (s == INVALID_SOCKET) {
        log->Log("ConnectRequest():", errno, 3);
        log->Log("ConnectRequest(): unable to get socket", 1);
        return -1;
    }
    if (!platform::sockets::SetLinger(s, kLingerSeconds)) log->Log("setsocketopt failed:", -1, 1);
    // Whoever takes the socket over keeps bounded blocking reads and writes.
    if (!socketio::SetIoTimeouts(s, RequestDeadline::StepSeconds())) log->Log("setsocketopt failed:", -1, 1);

    log->Log("ConnectRequest--Calling Connect", 3);
    if (!socketio::Connect(s, target)) {
        // Saved before logging, which could overwrite errno.
        const int code = errno;
        OutcomeRecorder::Fail(SocketFailure(code));
        log->Log("ConnectRequest(): connect error", 1);
        log->Log("WSALastError", code, 3);
        return -1;
    }
    call.SetConnected();
    RequestTimer::Mark(RequestTimer::Phase::Connect);

    RequestBuffer buffer;
    // Keeps the answer in pSink up to the MaxAnswerBytes cap; in raw mode the bytes reach the sink
    // unchanged.
    AnswerReader reader(pSink, bRaw, MaxAnswerBytes());
    // Finishing: proxy discovery (from the answer's head once it is whole), then the release.
    auto finish = [&](int result) {
        // Runs only through a proxy, and not while a SOCKS negotiation holds the flag. It reads
        // the examined head, or else the buffer's current text, which is either the request or the
        // latest chunk.
        if (route.proxy && !g_socksBusy.test())
            DiscoverProxy(reader.Head().empty() ? buffer.Text() : reader.Head().c_str(), route.socks);
        call.Release();
        return result;
    };
    // Sets up the path through the proxy before the request. On failure the call is already
    // released, so callers only return -1. useBusyFlag is true for plain requests, which take
    // turns at SOCKS negotiation through g_socksBusy, and false for TLS.
    auto tunnel = [&](bool useBusyFlag) {
        if (!route.proxy) return true;
        if (route.socks) {
            if (useBusyFlag && g_socksBusy.test_and_set()) {
                log->Log("Establishing Socks already - skipping connect", 3);
                // The running negotiation owns the flag: no discovery from here.
                call.Release();
                return false;
            }
            const bool ok = EstablishSocksConnect(szHost, nPort, s);
            // Cleared whatever the result, so the next plain request may negotiate.
            if (useBusyFlag) g_socksBusy.clear();
            log->Log(ok ? "EstablishSocksConnect succeeded" : "EstablishSocksConnect failed", 3);
            if (!ok) OutcomeRecorder::Fail("SOCKS proxy refused or failed");
            if (!ok) finish(-1);
            return ok;
        }
        // A plain request through an HTTP proxy needs no tunnel: it goes to the proxy with an
        // absolute target.
        if (!bSSL && !bConnectTunnel) return true;
        const bool ok = EstablishProxyConnect(szHost, nPort, route.auth.empty() ? nullptr : route.auth.c_str(), s);
        log->Log(ok ? "EstablishProxyConnect succeeded" : "EstablishProxyConnect failed", 3);
        if (!ok) {
            // The last status was cleared at the start of this call, so any status read here was
            // set during it.
            const int status = GetLastStatus() ? HttpStatusCode(GetLastStatus()) : 0;
            outcome.status = status;
            OutcomeRecorder::Fail(status ? "HTTP proxy refused the tunnel (HTTP status " + std::to_string(status) + ")"
                                         : std::string("HTTP proxy refused or failed the tunnel"));
            finish(-1);
        }
        return ok;
    };

    long sent = 0;
    if (!bSSL) {
        if (!tunnel(true)) return -1;
        std::string request;
        if (bUpload) {
            log->Log("ConnectRequest-- Formatting HTTP request for file upload.", 3);
            // The upload path is percent-decoded before its size is read, and a negative size
            // fails the call.
            const std::string name = pRequest && pRequest->m_pszUploadPath ? PercentDecode(pRequest->m_pszUploadPath, true) : std::string();
            const int size = GetUploadSize(name.c_str());
            if (size < 0) return finish(-1);
            // Target before the first "?", the body's preamble after it.
            const char* preamble = "";
            // Cuts the path in place at its first "?". Example: "/up?name=a" sends target "/up"
            // and preamble "name=a", with a Content-Length of the file size plus 6.
            if (char* question = std::strchr(szPath, '?')) {
                *question = '\0';
                preamble = question + 1;
            }
            format.target = szPath;
            const std::size_t preambleLength = std::strlen(preamble);
            request = format.UploadHeader(szHost, static_cast<long long>(size) + static_cast<long long>(preambleLength));
            // The header is checked against the buffer before anything is sent, so a header that
            // is too long fails without touching the connection.
            if (!buffer.Put(request)) {
                log->Log("ConnectRequest(): request too long", 1);
                return -1;
            }
            const long headerSent = socketio::SendAll(s, request.data(), request.size());
            // Errors sending the header and preamble are only logged; the body is still attempted,
            // and only its result decides the call.
            if (headerSent < 0)
                log->Log("ConnectRequest-- Error on sending HTTP request for file upload", headerSent, 3);
            else
                log->Log("ConnectRequest-- Done Formatting and sending HTTP request for file upload; ready to send data",
                         3);
            log->Log("ConnectRequest-- Calling  send", 3);
            const long preambleSent = socketio::SendAll(s, preamble, preambleLength);
            if (preambleSent < 0)
                log->Log("ConnectRequest-- Error on sending HTTP data hdr for file upload", preambleSent, 3);
            {
                // The body is a stream: it may take as long as it keeps moving.
                RequestDeadline::Streaming streaming;
                sent = SendUploadBody(buffer.Data(), static_cast<int>(kBufferSize), s, name.c_str(), size);
            }
            // After the body, the answer gets a full deadline of its own rather than what the
            // upload left.
            deadline.Restart();
            if (sent == -1) {
                log->Log("ConnectRequest(): error on GET send", 1);
                return -1;
            }
            // The body went through the buffer: it holds the request again, as after a GET.
            buffer.Put(request);
            LogSent(request, log);
        } else {
            if (nMode == kModeRelayProbe) {
                log->Log("ConnectRequest-- Formatting direct kxprotocol proxytest request.", 3);
                // Seven bytes as they are, zero bytes included, then five zero bytes.
                request.assign(kProbeSize, '\0');
                // The path must hold at least seven bytes here; with the null path the probe is
                // twelve zero bytes.
                if (szPath != kNoPath) std::memcpy(request.data(), szPath, kProbePathBytes);
                log->Log("ConnectRequest-- Done Formatting direct kxprotocol proxytest: ", request.c_str(), 3);
            } else {
                log->Log("ConnectRequest-- Formatting HTTP request.", 3);
                request = format.Get();
                log->Log("ConnectRequest-- Done Formatting HTTP request.", 3);
            }
            if (!buffer.Put(request)) {
                log->Log("ConnectRequest(): request too long", 1);
                return -1;
            }
            log->Log("ConnectRequest-- Calling  send", 3);
            sent = socketio::SendAll(s, request.data(), request.size());
            if (SendFailed(sent, call, log)) return -1;
            // The probe is logged only up to its first zero byte, the GET in full.
            LogSent(nMode == kModeRelayProbe ? std::string_view(request.c_str()) : std::string_view(request), log);
        }
    } else {
        log->Log("ConnectRequest using SSL", 3);
        // Over TLS the SOCKS negotiation does not take the busy flag, and an HTTP proxy is always
        // tunnelled with CONNECT.
        if (!tunnel(false)) return -1;
        if (!call.Tls()->Open(s, szHost)) {
            OutcomeRecorder::Fail(call.Tls()->Failure().empty() ? std::string("TLS: setup failed")
                                                                : call.Tls()->Failure());
            return -1;
        }
        RequestTimer::Mark(RequestTimer::Phase::Tls);
        log->Log("ConnectRequest--After pfnSSL_connect if block", 3);
        log->Log("ConnectRequest--Formatting SSL HTTPS request.", 3);
        const std::string request = format.Get();
        if (!buffer.Put(request)) {
            log->Log("ConnectRequest(): request too long", 1);
            return -1;
        }
        log->Log("ConnectRequest-- Done Formatting SSL HTTPS request.", 3);
        log->Log("ConnectRequest-- Calling  pfnSSL_write", 3);
        sent = call.Tls()->Write(request.data(), static_cast<int>(request.size()));
        log->Log("ConnectRequest-- Done Calling  pfnSSL_write", 3);
    }

    // A caller that passes a request takes the socket over, except for uploads: the socket is
    // stored in pRequest and 0 returns before any answer is read.
    if (pRequest && !bUpload) {
        pRequest->m_socket = static_cast<std::uint32_t>(s);
        log->Log("Completed ConnectRequest, returning socket", 3);
        call.HandOver();
        return 0;
    }
    // Likewise leaves the socket open for the caller without reading an answer.
    if (bKeepOpen) {
        call.HandOver();
        return 0;
    }
    if (nMode != kModeNormal) {
        // With no sink, or after a failed send, the send result is returned as it is; otherwise
        // the call returns the byte count sent, or -1 when no answer came.
        if (!pSink || sent < 0) return finish(static_cast<int>(sent));
        return finish(ReadFirstAnswer(s, nMode, pSink, *this) ? static_cast<int>(sent) : -1);
    }

    log->Log("Entering ConnectRequest read", 3);
    VqDevice* device = CurrentDevice();
    // The answer's status line, kept whatever its status, once the answer has ended.
    auto noteAnswer = [&]() {
        const int status = HttpStatusCode(reader.Head());
        outcome.status = status;
        if (status != 0) SetLastStatus(reader.Head().c_str());
    };
    while (true) {
        char* const chunk = buffer.Data();
        // Reads at most kBufferSize bytes so the spare byte can hold the terminator written below
        // and serve as OnChunk's spare.
        const long nRet =
            call.Tls() ? call.Tls()->Read(chunk, static_cast<int>(kBufferSize)) : socketio::Receive(s, chunk, kBufferSize);
        if (nRet < 0) {
            // Taken before logging or recording can change it; ETIMEDOUT also gets its own log
            // line.
            const int code = errno;
            const bool timedOut = code == ETIMEDOUT;
            OutcomeRecorder::Fail(SocketFailure(code));
            noteAnswer();
            log->Log("ConnectRequest(): recv error, nRet", -1, 1);
            if (timedOut) log->Log("ConnectRequest(): the answer did not end in time", 1);
            return finish(-1);
        }
        AnswerReader::Verdict verdict;
        if (nRet == 0) {
            log->Log("ConnectRequest(): recv returns 0, graceful closure", 3);
            verdict = reader.OnEnd();
            noteAnswer();
            // A clean close counts as success unless TLS ended without its close notification and
            // CutShort finds less than the head announced.
            if (verdict == AnswerReader::Verdict::More) {
                if (call.Tls() && call.Tls()->EndedWithoutNotify() && reader.CutShort()) {
                    log->Log("ConnectRequest(): TLS answer cut short, less arrived than it announced", 1);
                    OutcomeRecorder::Fail("answer cut short");
                    return finish(-1);
                }
                return finish(0);
            }
        } else {
            RequestTimer::Mark(RequestTimer::Phase::FirstByte);
            outcome.answerBytes += static_cast<std::size_t>(nRet);
            chunk[nRet] = '\0';
            if (log->GetLogLevel() >= 3)
                log->Log("ConnectRequest(): received szBuffer",
                         ReceivedForLog(std::string_view(chunk, static_cast<std::size_t>(nRet))).c_str(), 3);
            log->Log("\tnRet: ", nRet, 3);
            // The span includes the terminator byte as the spare that OnChunk expects.
            verdict = reader.OnChunk(std::span<char>(chunk, static_cast<std::size_t>(nRet) + 1));
        }
        // Any verdict but More ends the call with -1. The three refusals only log, and a
        // credentials demand also flags the device, before the common exit below.
        switch (verdict) {
            case AnswerReader::Verdict::More:
                continue;
            case AnswerReader::Verdict::HeadTooLong:
                log->Log("ConnectRequest(): answer head longer than its limit, given up", 1);
                OutcomeRecorder::Fail("answer head too long");
                return finish(-1);
            case AnswerReader::Verdict::TooLarge:
                log->Log("ConnectRequest(): answer larger than MaxAnswerBytes, given up", 1);
                noteAnswer();
                OutcomeRecorder::Fail("answer too large");
                return finish(-1);
            case AnswerReader::Verdict::CredentialsRequired:
                log->Log("======!!!Credentials required for proxy!!!======", 3);
                if (device) {
                    // Taken under the device's proxy lock, which DiscoverProxy also uses.
                    std::lock_guard lock(device->ProxyLock());
                    device->SetProxyCredsNeeded(true);
                }
                break;
            case AnswerReader::Verdict::Forbidden:
                log->Log("======!!!Forbidden Server!!!======>", szHost, 3);
                break;
            case AnswerReader::Verdict::ProxyError:
                log->Log("======!!!Proxy Error !!!======>", szHost, 3);
                break;
        }
        noteAnswer();
        // A status found in the head names the failure; without one, no cause is recorded here.
        if (outcome.status != 0) OutcomeRecorder::Fail("HTTP status " + std::to_string(outcome.status));
        return finish(-1);
    }
}

// Records the proxy named by the answer's Server line, or by its Via line when Server is absent,
// once per device. Answers naming the broker's own server are skipped. The ID is checked again
// under the lock before it is set, since another request may have set it meanwhile.
// RecordHttpProxy runs outside the lock.
void VqNetUtil::DiscoverProxy(const char* received, bool socks) {
    VqDevice* device = CurrentDevice();
    if (!device) return;
    {
        std::lock_guard lock(device->ProxyLock());
        if (device->GetProxyID()[0] != '\0') return;
    }
    std::optional<std::string> line = GetHeaderLine(received, "Server");
    if (!line) line = GetHeaderLine(received, "Via");
    if (!line || line->find(kBrokerServerName) != std::string::npos) return;
    {
        std::lock_guard lock(device->ProxyLock());
        if (device->GetProxyID()[0] != '\0') return;
        device->SetProxyID(line->c_str());
    }
    RecordHttpProxy(kDiscoveryOrigin, line->c_str(), received, socks);
}
