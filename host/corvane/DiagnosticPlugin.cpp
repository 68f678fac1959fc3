#include "host/corvane/DiagnosticPlugin.h"

#include <cerrno>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/Sockets.h"
#include "runtime/VqLog.h"
#include "runtime/tagREQUEST.h"

namespace {

constexpr std::size_t kCopyChunk = 16 * 1024;
// The module's own head is one status line and one header: anything longer is not a head.
constexpr std::size_t kMaxModuleHead = 1024;
constexpr std::string_view kHeadStart = "HTTP/";
constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr int kTraceLevel = 3;

// Sends to a peer that may have gone: after the first failure nothing more is sent.
class Sender {
public:
    explicit Sender(int fd) : m_fd(fd), m_open(fd >= 0) {}
    void Send(std::string_view data) {
        while (m_open && !data.empty()) {
            const long n = platform::sockets::Send(static_cast<socket_t>(m_fd), data.data(), data.size(), false);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) m_open = false;
            else data.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    void Close() { m_open = false; }

private:
    int m_fd;
    bool m_open;
};

// The module's end of the page sees its peer stop writing: its next step is not made.
void TellModuleReaderLeft(int hostEnd) {
    platform::sockets::ShutdownSend(static_cast<socket_t>(hostEnd));
    VqLog::GetInstance()->Log("corvane: the browser went away; the check stops at its next step", kTraceLevel);
}

bool BrowserGone(int browser) {
    return browser >= 0 && platform::sockets::PeerHasClosed(static_cast<socket_t>(browser));
}

// Copies the module's page from source until it ends (the count read), to the browser and into
// the kept copy. The module's head (up to its empty line) is dropped when another head is given
// or a copy is kept. Meanwhile the browser's connection is watched: once it closes, or the run
// is no longer wanted, the module's end is told (its peer stops writing) and the rest of the
// page is read and dropped.
std::size_t CopyPage(int source, const DiagnosticPlugin::Route& route, bool& readerLeft) {
    Sender out(readerLeft ? -1 : route.browser);
    std::size_t total = 0;
    bool passing = route.head.empty() && !route.keep;
    std::string held;  // what may still be the module's head
    char buffer[kCopyChunk];
    const auto emit = [&](std::string_view body) {
        out.Send(body);
        if (route.keep && !readerLeft)
            route.keep->append(body.substr(0, DiagnosticPlugin::kMaxKeptPage - std::min(DiagnosticPlugin::kMaxKeptPage,
                                                                                          route.keep->size())));
    };
    const auto leave = [&] {
        readerLeft = true;
        out.Close();
        TellModuleReaderLeft(source);
    };
    while (true) {
        const socket_t watched = readerLeft || route.browser < 0 ? INVALID_SOCKET : static_cast<socket_t>(route.browser);
        const auto ready = platform::sockets::WaitReadableOrClosed(
            static_cast<socket_t>(source), watched, route.wanted && !readerLeft ? DiagnosticPlugin::kWantedCheckMillis : -1);
        if (!ready && errno != EINTR) break;
        if (!ready) continue;
        if (!readerLeft && (ready->watchedClosed || (route.wanted && !route.wanted()))) leave();
        if (!ready->readable) continue;
        const long n = platform::sockets::Receive(static_cast<socket_t>(source), buffer, sizeof buffer, false);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
        const std::string_view chunk(buffer, static_cast<std::size_t>(n));
        if (passing) {
            emit(chunk);
            continue;
        }
        held.append(chunk);
        const std::size_t end = held.find(kHeadEnd);
        const bool headless = !held.starts_with(kHeadStart) && !kHeadStart.starts_with(held);
        if (end == std::string::npos && !headless && held.size() <= kMaxModuleHead) continue;
        out.Send(route.head);
        emit(headless || end == std::string::npos ? std::string_view(held)
                                                  : std::string_view(held).substr(end + kHeadEnd.size()));
        passing = true;
        held.clear();
    }
    // A head that never ended: the page has no body.
    if (!passing && total > 0) out.Send(route.head);
    return total;
}

// Copies text from one of the library's extra exports; empty without it.
std::string CopyFrom(VqDiagnosticProgressFn read, VqPeerModule* module, std::size_t cap) {
    if (!read || !module) return {};
    std::vector<char> buffer(cap + 1);
    const std::size_t length = read(module, buffer.data(), buffer.size());
    return std::string(buffer.data(), std::min(length, cap));
}

}  // namespace

DiagnosticPlugin::~DiagnosticPlugin() {
    if (m_module && m_destroy) m_destroy(m_module);
}

bool DiagnosticPlugin::Start() {
    if (!m_library.Open(kLibrary)) {
        m_error = m_library.Error();
        return false;
    }
    const auto construct = m_library.Function<ConstructVqModuleFn>(kConstructVqModuleName);
    m_destroy = m_library.Function<DestroyVqModuleFn>(kDestroyVqModuleName);
    m_dealloc = m_library.Function<DeallocMemFn>(kDeallocMemName);
    const auto method = m_library.Function<GetExecuteMethodFn>(kGetExecuteMethodName);
    if (!construct || !m_destroy || !m_dealloc || !method) {
        m_error = m_library.Error();
        return false;
    }
    // A library without them runs as before, without progress or kept text.
    m_progress = m_library.Function<VqDiagnosticProgressFn>(kVqDiagnosticProgressName);
    m_keepText = m_library.Function<VqDiagnosticKeepTextFn>(kVqDiagnosticKeepTextName);
    m_keptText = m_library.Function<VqDiagnosticKeptTextFn>(kVqDiagnosticKeptTextName);
    m_execute = method();
    m_module = construct();
    if (!m_module) m_error = "the module object could not be made";
    return m_module != nullptr;
}

DiagnosticPlugin::Outcome DiagnosticPlugin::Run(const std::string& query, int socket, VqDevice& device,
                                                std::string_view pageHead) {
    Route route;
    route.browser = socket;
    route.head = pageHead;
    return Run(query, device, route);
}

DiagnosticPlugin::Outcome DiagnosticPlugin::Run(const std::string& query, VqDevice& device, const Route& route) {
    Outcome outcome;
    if (!m_module) return outcome;
    // The module writes its page to one end of a pair; the host passes it on and so knows
    // whether a page was written at all.
    platform::sockets::OwnedSocket moduleEnd, hostEnd;
    if (!platform::sockets::Pair(moduleEnd, hostEnd)) return outcome;
    std::size_t copied = 0;
    bool readerLeft = false;
    // A browser that left before the run began: the module sees it before its first step,
    // whenever the copier below gets its first turn.
    if (BrowserGone(route.browser)) {
        readerLeft = true;
        TellModuleReaderLeft(static_cast<int>(hostEnd.Get()));
    }
    std::thread pass([&] { copied = CopyPage(static_cast<int>(hostEnd.Get()), route, readerLeft); });
    auto request = std::make_unique<tagREQUEST>();
    request->m_socket = static_cast<std::uint32_t>(moduleEnd.Get());
    request->m_pDevice = &device;
    std::string text = query;
    char* answer = (m_module->*m_execute)(text.data(), request.get());
    moduleEnd.Reset();
    pass.join();
    outcome.pageBytes = copied;
    outcome.readerLeft = readerLeft;
    if (answer) {
        outcome.answer = answer;
        m_dealloc(answer);
    }
    return outcome;
}

std::string DiagnosticPlugin::Progress() const { return CopyFrom(m_progress, m_module, kMaxKeptText); }

void DiagnosticPlugin::KeepText(const char* templateName) {
    if (m_keepText && m_module) m_keepText(m_module, templateName);
}

std::string DiagnosticPlugin::KeptText() const { return CopyFrom(m_keptText, m_module, kMaxKeptText); }
