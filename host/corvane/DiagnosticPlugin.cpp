#include "host/corvane/DiagnosticPlugin.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <thread>

#include "platform/UniqueFd.h"
#include "runtime/tagREQUEST.h"

namespace {

constexpr std::size_t kCopyChunk = 16 * 1024;
// The module's own head is one status line and one header: anything longer is not a head.
constexpr std::size_t kMaxModuleHead = 1024;
constexpr std::string_view kHeadStart = "HTTP/";
constexpr std::string_view kHeadEnd = "\r\n\r\n";

// Sends to a peer that may have gone: after the first failure nothing more is sent.
class Sender {
public:
    explicit Sender(int fd) : m_fd(fd) {}
    void Send(std::string_view data) {
        while (m_open && !data.empty()) {
            const ssize_t n = ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) m_open = false;
            else data.remove_prefix(static_cast<std::size_t>(n));
        }
    }

private:
    int m_fd;
    bool m_open = true;
};

// Copies everything from source to destination until source ends; the count read. With a
// head given, the module's head (up to its empty line) is dropped and that head sent first.
std::size_t CopyAll(int source, int destination, std::string_view head) {
    Sender out(destination);
    std::size_t total = 0;
    bool passing = head.empty();
    std::string held;  // what may still be the module's head
    char buffer[kCopyChunk];
    while (true) {
        const ssize_t n = ::recv(source, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
        const std::string_view chunk(buffer, static_cast<std::size_t>(n));
        if (passing) {
            out.Send(chunk);
            continue;
        }
        held.append(chunk);
        const std::size_t end = held.find(kHeadEnd);
        const bool headless = !held.starts_with(kHeadStart) && !kHeadStart.starts_with(held);
        if (end == std::string::npos && !headless && held.size() <= kMaxModuleHead) continue;
        out.Send(head);
        out.Send(headless || end == std::string::npos ? std::string_view(held)
                                                      : std::string_view(held).substr(end + kHeadEnd.size()));
        passing = true;
        held.clear();
    }
    // A head that never ended: the page has no body.
    if (!passing && total > 0) out.Send(head);
    return total;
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
    m_execute = method();
    m_module = construct();
    if (!m_module) m_error = "the module object could not be made";
    return m_module != nullptr;
}

DiagnosticPlugin::Outcome DiagnosticPlugin::Run(const std::string& query, int socket, VqDevice& device, std::string_view pageHead) {
    Outcome outcome;
    if (!m_module) return outcome;
    // The module writes its page to one end of a pair; the host passes it on and so knows
    // whether a page was written at all.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return outcome;
    platform::UniqueFd moduleEnd(ends[0]), hostEnd(ends[1]);
    std::size_t copied = 0;
    std::thread pass([&] { copied = CopyAll(hostEnd.Get(), socket, pageHead); });
    auto request = std::make_unique<tagREQUEST>();
    request->m_socket = static_cast<std::uint32_t>(moduleEnd.Get());
    request->m_pDevice = &device;
    std::string text = query;
    char* answer = (m_module->*m_execute)(text.data(), request.get());
    moduleEnd.Reset();
    pass.join();
    outcome.pageBytes = copied;
    if (answer) {
        outcome.answer = answer;
        m_dealloc(answer);
    }
    return outcome;
}
