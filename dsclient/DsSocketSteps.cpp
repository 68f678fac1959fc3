// The socket steps of the shared-desktop module: a listening socket for a host, a direct
// connection for a viewer, a connection through the relay; the hand-over of each to the
// requesting client; and the release of a slot ("stophosting", "disconnect").
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <memory>
#include <vector>

#include "dsclient/CVqResDsClient.h"
#include "dsclient/IntegerValue.h"
#include "dsclient/PeerStatus.h"
#include "dsclient/RelayAnswerReader.h"
#include "platform/CurrentProcess.h"
#include "platform/ProcessWatch.h"
#include "platform/SocketHandoff.h"
#include "platform/Sockets.h"
#include "runtime/PercentEncode.h"
#include "runtime/VqLog.h"
#include "runtime/VqSettings.h"
#include "runtime/net/ReceivedLog.h"
#include "runtime/net/RequestDeadline.h"
#include "runtime/net/SocketIo.h"

namespace {

constexpr int kTraceLevel = 3;
constexpr int kOkStatus = 200;
constexpr int kHandOverFailedStatus = 420;
constexpr int kUnreachableStatus = 421;
constexpr int kNoSocketStatus = 422;
constexpr int kBindStatus = 423;
constexpr int kListenStatus = 424;
constexpr int kReleaseStatus = 500;
// The backlog that Listen is given for a host's listening socket.
constexpr int kListenBacklog = 5;
// A relay reached on this port is usually reached through a proxy that tunnels nothing else.
constexpr int kTunnelPort = 443;
// The highest port that IsPort accepts.
constexpr int kMaxPort = 65535;

constexpr char kSharedDupText[] = "vqstatus=420&origin=corvane&result=failure to set duplicate socket!\n\n";
constexpr char kVncDupText[] = "vqstatus=420&origin=corvane&result=fail&error=could not duplicate socket\n\n";

// Two passes: the first snprintf only measures, the second writes into a string of that length.
// The size + 1 lets the terminator land on the string's own closing null. A negative length gives
// an empty text.
std::string Format(const char* format, auto... values) {
    const int length = std::snprintf(nullptr, 0, format, values...);
    std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    std::snprintf(text.data(), text.size() + 1, format, values...);
    return text;
}

VqLog* Log() { return VqLog::GetInstance(); }

// What is left of the request's deadline for one wait.
std::chrono::milliseconds RequestTimeLeft() { return std::chrono::milliseconds(RequestDeadline::WaitMillis()); }

// A port that a socket step may use: 1 to 65535, or 0 where the system may choose one.
bool IsPort(int port, bool systemChoice) { return (systemChoice && port == 0) || (port >= 1 && port <= kMaxPort); }

// For 70000 this gives "port 70000 is outside 1 to 65535".
std::string PortText(int port) {
    return "port " + std::to_string(port) + " is outside 1 to " + std::to_string(kMaxPort);
}

// Dotted decimal, or the first IPv4 address of the name.
bool ResolveAddress(const std::string& address, int port, sockaddr_in& out) {
    // The port is stored in network byte order; callers check its range before calling.
    out = {};
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<std::uint16_t>(port));
    // Dotted decimal needs no lookup; any other text goes to getaddrinfo, limited to IPv4 stream
    // results.
    if (::inet_pton(AF_INET, address.c_str(), &out.sin_addr) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // An empty name is refused before any lookup is made.
    if (address.empty() || ::getaddrinfo(address.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
    // Only the first result is used; owner frees the whole list on return.
    out.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    return true;
}

std::string RequestValue(const VqLookupTable& request, const char* key) {
    const char* value = request.GetValue(key);
    return value ? value : "";
}

}  // namespace

// Slots held by clients that have ended are freed first, so that their slots can be taken again.
std::size_t CVqResDsClient::TakeSlot() {
    ReleaseSlotsOfEndedClients();
    return m_DsData.AcquireSlot();
}

void CVqResDsClient::ReleaseSlotsOfEndedClients() {
    for (std::size_t slot = 0; slot < m_slotOwners.size(); ++slot) {
        if (!m_slotOwners[slot].HasEnded()) continue;
        Log()->Log("CVqResDsClient releasing the socket of an ended client, slot", static_cast<int>(slot), kTraceLevel);
        // Each release also refreshes the watch, because the slot had an owner.
        ReleaseSocketSlot(slot);
    }
}

// The behind mark is cleared even when there is no m_clientEnded to watch with.
void CVqResDsClient::RefreshClientWatch() {
    m_watchBehind = false;
    if (!m_clientEnded) return;
    // One handle per client, however many slots it holds. Clients beyond what one wait holds
    // are not watched; their slots are still freed at the next socket request.
    std::vector<pid_t> seen;
    std::vector<platform::ProcessHandle> owners;
    for (const platform::ProcessHandle& owner : m_slotOwners) {
        // Empty handles and pids already seen are skipped: a client that holds slots 0 and 3 gives
        // a single handle.
        if (!owner || std::find(seen.begin(), seen.end(), owner.Id()) != seen.end()) continue;
        seen.push_back(owner.Id());
        // A pid over the limit is still recorded as seen, so it is not counted again later.
        if (owners.size() == ClientWatch::kMaxWatched) continue;
        // A copy is watched while m_slotOwners keeps its own handle; a copy that cannot be made is
        // left out.
        if (platform::ProcessHandle copy = owner.Duplicate()) owners.push_back(std::move(copy));
    }
    if (!m_clientWatch.Watch(std::move(owners)))
        Log()->Log("CVqResDsClient cannot watch the clients that hold sockets", kTraceLevel);
}

// HandOver only marks the watch as behind; the watch is rebuilt here, after the answer has been
// given.
void CVqResDsClient::AfterAnswer() {
    if (m_watchBehind) RefreshClientWatch();
}

// A watched client ended: its slots are freed and the watch is rebuilt from the owners that
// remain.
void CVqResDsClient::OnWatchEvent() {
    ReleaseSlotsOfEndedClients();
    RefreshClientWatch();
}

bool CVqResDsClient::ReleaseSocketSlot(std::size_t slot) {
    // A slot outside the table counts as released, and nothing is touched.
    if (slot >= m_sockets.size()) return true;
    bool closed = true;
    int error = 0;
    if (m_sockets[slot] != INVALID_SOCKET && !platform::sockets::Close(m_sockets[slot])) {
        closed = false;
        // The close error is kept and restored at the end, because the logging and the watch
        // refresh in between may change errno; ReleaseRequestedSlot reports it.
        error = errno;
    }
    // The slot is emptied even when the close failed.
    m_sockets[slot] = INVALID_SOCKET;
    if (m_slotOwners[slot]) {
        m_slotOwners[slot] = {};
        RefreshClientWatch();
    }
    // Clients reading the socket map see the released marker at this slot.
    if (dschannel::SocketMap* map = m_DsData.SocketMap()) map->sockets[slot] = dschannel::kReleasedSocket;
    m_DsData.ReleaseSlot(slot);
    errno = error;
    return closed;
}

bool CVqResDsClient::HandOver(std::size_t slot, std::string_view duplicationText,
                              const std::function<std::string(std::int32_t)>& successText) {
    // The process that sent this request, named when it was read: a later client's pid in the
    // record must never receive this socket.
    const pid_t client = RequestPid();
    // Taken before the hand-over, so that a client ending right after it is still noticed.
    platform::ProcessHandle owner = platform::ProcessHandle::Open(client);
    // The wait is bounded by whatever is left of the request's deadline.
    const auto sent = platform::handoff::SendSocket(client, m_sockets[slot], slot, RequestTimeLeft());
    using Outcome = platform::handoff::SendResult::Outcome;
    // With no endpoint or the wrong peer the answer is 420 with the error number. Any other
    // failure below answers with the caller's own duplication text. Both free the slot.
    if (sent.outcome == Outcome::NoEndpoint || sent.outcome == Outcome::WrongPeer) {
        Answer(kHandOverFailedStatus, "vqstatus=420&origin=corvane&result=OpenProcess failed w/ last error=" +
                                          std::to_string(sent.errorNumber) + "!\n\n");
        Log()->Log("Error calling open process!!!", sent.errorNumber, kTraceLevel);
        ReleaseSocketSlot(slot);
        return false;
    }
    if (sent.outcome != Outcome::Delivered) {
        Answer(kHandOverFailedStatus, duplicationText);
        Log()->Log("CVqResDsClient hand-over failed, error", sent.errorNumber, kTraceLevel);
        ReleaseSocketSlot(slot);
        return false;
    }
    // The map records, at the slot's index, the socket number that the client received, not this
    // module's own socket.
    if (dschannel::SocketMap* map = m_DsData.SocketMap()) map->sockets[slot] = sent.received;
    m_slotOwners[slot] = std::move(owner);
    // The new owner is added to the watch after the answer is given, in AfterAnswer.
    m_watchBehind = true;
    // For slot 2 and received socket 17 the listen text reads "…offset=2…method=listen&socket=17".
    const std::string text = successText(sent.received);
    Answer(kOkStatus, text);
    Log()->Log(text.c_str(), kTraceLevel);
    return true;
}

// The slot is taken first, so each failure below must release it. Port 0 is allowed here and lets
// the system choose the port.
void CVqResDsClient::CreateHostSocket(int port) {
    const std::size_t slot = TakeSlot();
    if (slot == dschannel::kNoFreeSlot) {
        Log()->Log("CVqResDsClient::CreateHostSocket could not aqcuire socket.", kTraceLevel);
        Answer(kNoSocketStatus, "vqstatus=422&origin=corvane&result=Unable to acquireSocket.\n\n");
        return;
    }
    if (!IsPort(port, true)) {
        Answer(kBindStatus, "vqstatus=423&origin=corvane&result=Unable to bind socket: " + PortText(port) + ".\n\n");
        Log()->Log("CVqResDsClient::CreateHostSocket refused port", port, kTraceLevel);
        ReleaseSocketSlot(slot);
        return;
    }
    m_sockets[slot] = platform::sockets::OpenStream();
    if (m_sockets[slot] == INVALID_SOCKET) {
        Log()->Log("CVqResDsClient::CreateHostSocket socket failed, error", errno, kTraceLevel);
        ReleaseSocketSlot(slot);
        Answer(kNoSocketStatus, "vqstatus=422&origin=corvane&result=Error creating socket\n\n");
        return;
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    // The socket listens on every local IPv4 address.
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(static_cast<std::uint16_t>(port));
    if (!platform::sockets::Bind(m_sockets[slot], reinterpret_cast<const sockaddr*>(&any), sizeof any)) {
        Answer(kBindStatus, "vqstatus=423&origin=corvane&result=Unable to bind socket.\n\n");
        Log()->Log("CVqResDsClient::CreateHostSocket bind failed, error", errno, kTraceLevel);
        ReleaseSocketSlot(slot);
        return;
    }
    if (!platform::sockets::Listen(m_sockets[slot], kListenBacklog)) {
        Answer(kListenStatus, "vqstatus=424&origin=corvane&result=Unable to listen on socket.\n\n");
        Log()->Log("CVqResDsClient::CreateHostSocket listen failed, error", errno, kTraceLevel);
        ReleaseSocketSlot(slot);
        return;
    }
    HandOver(slot, kSharedDupText, [slot](std::int32_t socket) {
        return Format("vqstatus=200&origin=corvane&offset=%u&result=success!&method=listen&socket=%d\n\n",
                      static_cast<unsigned>(slot), socket);
    });
}

// Unlike the host step, port 0 is refused here.
void CVqResDsClient::ConnectToVncHost(const std::string& address, int port) {
    const std::size_t slot = TakeSlot();
    if (slot == dschannel::kNoFreeSlot) {
        Log()->Log("CVqResDsClient::ConnectToVncHost could not aqcuire socket.", kTraceLevel);
        Answer(kNoSocketStatus, "vqstatus=422&origin=corvane&result=Unable to acquire socket.\n\n");
        return;
    }
    m_sockets[slot] = platform::sockets::OpenStream();
    if (m_sockets[slot] == INVALID_SOCKET) {
        Log()->Log("Error creating socket in CVqResDsClient::Connect", kTraceLevel);
        Answer(kNoSocketStatus, "vqstatus=422&origin=corvane&result=Unable to aqcuire socket.\n\n");
        ReleaseSocketSlot(slot);
        return;
    }
    // The port is checked after the socket is open, so the release also closes that socket.
    if (!IsPort(port, false)) {
        Log()->Log("CVqResDsClient::ConnectToVncHost refused port", port, kTraceLevel);
        Answer(kUnreachableStatus, "vqstatus=421&origin=corvane&result=Unable to connect: " + PortText(port) + ".\n\n");
        ReleaseSocketSlot(slot);
        return;
    }
    sockaddr_in target{};
    if (!ResolveAddress(address, port, target)) {
        Log()->Log("Failed to get server address.  Did you type the host name correctly?", kTraceLevel);
        Answer(kUnreachableStatus,
               Format("vqstatus=421&origin=corvane&result=gethostbyname failed for %s.\n\n",
                      peerstatus::Quote(address).c_str()));
        ReleaseSocketSlot(slot);
        return;
    }
    // A host that never answers costs this request one NetTimeout, not the listener's life.
    RequestDeadline deadline;
    // The connect is bounded by the deadline made just above.
    if (!socketio::Connect(m_sockets[slot], target)) {
        Log()->Log("CVqResDsClient::ConnectToVncHost connect failed, error", errno, kTraceLevel);
        Answer(kUnreachableStatus, "vqstatus=421&origin=corvane&result=Unable to connect.\n\n");
        ReleaseSocketSlot(slot);
        return;
    }
    Log()->Log(Format("Connected to vnc site: %s port %d\n", address.c_str(), port).c_str(), kTraceLevel);
    // The success text also names this process's id.
    HandOver(slot, kVncDupText, [slot](std::int32_t socket) {
        return Format("vqstatus=200&origin=corvane&offset=%u&result=success!&processid=%u&socket=%d",
                      static_cast<unsigned>(slot), static_cast<unsigned>(platform::CurrentProcessId()), socket);
    });
}

bool CVqResDsClient::ConnectToDsProxy(const std::string& relay, int port, RelayKind kind,
                                      const VqLookupTable& request, int sharedDesktopSid) {
    // The device becomes the current device only if none is set yet.
    if (m_pDevice && !CurrentDevice()) SetCurrentDevice(m_pDevice);
    const std::size_t slot = TakeSlot();
    if (slot == dschannel::kNoFreeSlot) {
        Log()->Log("CVqResDsClient::ConnectToDsProxy could not aqcuire socket.", kTraceLevel);
        Answer(kNoSocketStatus, "vqstatus=422&origin=corvane&result=Unable to Acquire Socket.\n\n");
        return false;
    }
    Log()->Log("ConnectToDSProxy acuiredSocket", static_cast<int>(slot), kTraceLevel);
    m_sockets[slot] = platform::sockets::OpenStream();
    if (m_sockets[slot] == INVALID_SOCKET) {
        Log()->Log("Error creating socket in CVqResDsClient::ConnectToDsProxy", kTraceLevel);
        Answer(kNoSocketStatus, "vqstatus=422&origin=corvane&result=Unable to create socket.\n\n");
        ReleaseSocketSlot(slot);
        return false;
    }
    // With no UserSID setting the userSID value is empty.
    const std::string userSid = PercentEncode(VqSettings::GetInstance()->GetSettingString("UserSID").value_or(""));
    // Values are encoded: a password holding "&" or a line feed must not change the line.
    std::string line =
        kind == RelayKind::Host
            ? "/kXDsProxy?operation=host&shareddesktopSID=" + std::to_string(sharedDesktopSid) + "&userSID=" + userSid +
                  "&threshold=" + PercentEncode(RequestValue(request, "threshold")) +
                  "&tok=" + PercentEncode(RequestValue(request, "password")) + "\n"
            : "/kXDsProxy?operation=join&userSID=" + userSid + "&shareddesktopSID=" + std::to_string(sharedDesktopSid) +
                  "\n";
    // The relay's stream runs on the bare socket after the answer, so the relay is never spoken
    // to over TLS; on port 443 the request goes through a proxy's CONNECT tunnel instead, as a
    // TLS request would, and the relay sees the same plain line.
    const int sent = m_netUtil.ConnectRequest(relay.c_str(), static_cast<std::uint16_t>(port), line.data(), nullptr,
                                              nullptr, false, port == kTunnelPort, false, VqNetUtil::kModeNormal,
                                              false, &m_sockets[slot], true);
    // The line is wiped once sent, because a host's line carries the password as tok.
    std::fill(line.begin(), line.end(), '\0');
    RelayAnswer answer;
    // The relay's answer is read only when ConnectRequest returned 0; otherwise answer keeps its
    // default-constructed value.
    if (sent == 0) answer = ReadRelayAnswer(m_sockets[slot], RequestTimeLeft());
    if (answer.outcome == RelayAnswer::Outcome::ReadError) {
        Answer(kUnreachableStatus, "vqstatus=421&origin=corvane&result=Failed on read from dsproxy.\n\n");
        ReleaseSocketSlot(slot);
        Log()->Log("ConnectToDsProxy-- Error on reading HTTP response for dsproxy connection", kTraceLevel);
        return false;
    }
    if (!peerstatus::IsOk(answer.text)) {
        // The relay's text is quoted, so it cannot add fields; where it would read as 200 the
        // field carries the status word instead, so that no reader takes it for a success.
        const int status = peerstatus::FailureWord(answer.text, kUnreachableStatus);
        const std::string text = peerstatus::Quote(answer.text);
        const std::string field = status == IntegerValue(answer.text.c_str()) ? text : std::to_string(status);
        Answer(status, Format("vqstatus=%s&origin=dsproxy&dsproxy returned failure %s.\n\n", field.c_str(), text.c_str()));
        ReleaseSocketSlot(slot);
        Log()->Log("ConnectToDsProxy-- Error Response from dsproxy", ReceivedForLog(answer.text).c_str(), kTraceLevel);
        return false;
    }
    // The program streams on it for as long as the desktop is shared: none of the request's
    // time-outs or linger may stay on it.
    if (!socketio::ClearForStreaming(m_sockets[slot]))
        Log()->Log("ConnectToDsProxy could not clear the relay socket's time-outs, error", errno, kTraceLevel);
    // The outcome of the hand-over is returned, so ConnectToDsProxyPorts stops at the first port
    // that succeeds.
    return HandOver(slot, kSharedDupText, [slot](std::int32_t socket) {
        return Format("vqstatus=200&origin=corvane&offset=%u&result=success!&method=dsproxy&socket=%d",
                      static_cast<unsigned>(slot), socket);
    });
}

// Ports are split at commas and line feeds and tried in order. For "8080,,443" the empty piece is
// skipped, 8080 is tried first, and 443 only if 8080 fails.
bool CVqResDsClient::ConnectToDsProxyPorts(const std::string& relay, std::string_view ports, RelayKind kind,
                                           const VqLookupTable& request, int sharedDesktopSid) {
    bool tried = false;
    while (!ports.empty()) {
        const std::size_t end = ports.find_first_of(",\n");
        const std::string piece(ports.substr(0, end));
        // The last piece has no separator after it, so the whole rest is dropped.
        ports.remove_prefix(end == std::string_view::npos ? ports.size() : end + 1);
        const int port = IntegerValue(piece.c_str());
        // A piece that reads as 0 is skipped and does not count as tried.
        if (port == 0) continue;
        tried = true;
        if (!IsPort(port, false)) {
            Log()->Log("ConnectToDsProxyPorts refused relay port", port, kTraceLevel);
            Answer(kUnreachableStatus, "vqstatus=421&origin=corvane&result=Unable to connect: relay " + PortText(port) +
                                           ".\n\n");
            continue;
        }
        if (ConnectToDsProxy(relay, port, kind, request, sharedDesktopSid)) return true;
    }
    // No port to try must not pass for a connection.
    if (!tried) Answer(kUnreachableStatus, "vqstatus=421&origin=corvane&result=No relay port given.\n\n");
    // Every port failed, or none was given; the answer already states why.
    return false;
}

namespace {

// The slot named by the request's offset, or the answer that refuses it.
std::optional<std::size_t> OffsetSlot(const VqLookupTable& request, std::string& refusal) {
    // A missing or empty offset is refused with its own message.
    const std::string offset = RequestValue(request, "offset");
    if (offset.empty()) {
        refusal = "Disconnect did no recieve offset value!!!!\n\n";
        return std::nullopt;
    }
    long value = -1;
    // The whole text must be the number: "3x", "+3" and " 3" are all refused, as is any value
    // outside 0 to kSlotCount - 1.
    const auto [last, ec] = std::from_chars(offset.data(), offset.data() + offset.size(), value);
    if (ec != std::errc() || last != offset.data() + offset.size() || value < 0 ||
        value >= static_cast<long>(dschannel::kSlotCount)) {
        refusal = "offset " + offset + " is not a slot: it must be 0 to " + std::to_string(dschannel::kSlotCount - 1) +
                  "\n\n";
        return std::nullopt;
    }
    return static_cast<std::size_t>(value);
}

}  // namespace

// The slot is returned once it has been released, even if the close failed; in that case the
// answer is 500 with the close error.
std::optional<std::size_t> CVqResDsClient::ReleaseRequestedSlot(const VqLookupTable& request) {
    std::string refusal;
    const auto slot = OffsetSlot(request, refusal);
    if (!slot) {
        Answer(kReleaseStatus, refusal);
        return std::nullopt;
    }
    // A free slot holds nothing of this client: touching it could close another's socket.
    if (!m_DsData.IsSlotInUse(*slot)) {
        Answer(kReleaseStatus, "no socket at offset " + std::to_string(*slot) + ": nothing to release\n\n");
        return std::nullopt;
    }
    // errno here is the close error that ReleaseSocketSlot restored.
    if (ReleaseSocketSlot(*slot)) Answer(kOkStatus, "success!\n\n");
    else Answer(kReleaseStatus, Format("closesocket failed due to error code %u\n\n", static_cast<unsigned>(errno)));
    return slot;
}

void CVqResDsClient::StopHosting(const VqLookupTable& request) {
    if (const auto slot = ReleaseRequestedSlot(request))
        Log()->Log("StopHosting Releasing socket", static_cast<int>(*slot), kTraceLevel);
}

// The broker is told of the leave whenever a slot was released, even when the close itself failed.
void CVqResDsClient::Disconnect(const VqLookupTable& request) {
    if (ReleaseRequestedSlot(request))
        NotifyBrokerOfSharedDesktopLeave(RequestValue(request, "alias"), RequestValue(request, "shareddesktopsid"),
                                         RequestValue(request, "shareddesktopname"));
}
