#include "host/corvane/DiagnosticPlugin.h"

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "platform/UniqueFd.h"
#include "runtime/tagREQUEST.h"

namespace {

constexpr std::size_t kCopyChunk = 16 * 1024;

// Copies everything from source to destination until source ends; the count copied.
std::size_t CopyAll(int source, int destination) {
    std::size_t total = 0;
    char buffer[kCopyChunk];
    while (true) {
        const ssize_t n = ::recv(source, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
        for (ssize_t sent = 0; sent < n;) {
            const ssize_t m = ::send(destination, buffer + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
            if (m <= 0) break;
            sent += m;
        }
    }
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

DiagnosticPlugin::Outcome DiagnosticPlugin::Run(const std::string& query, int socket, VqDevice& device) {
    Outcome outcome;
    if (!m_module) return outcome;
    // The module writes its page to one end of a pair; the host passes it on and so knows
    // whether a page was written at all.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return outcome;
    platform::UniqueFd moduleEnd(ends[0]), hostEnd(ends[1]);
    std::size_t copied = 0;
    std::thread pass([&] { copied = CopyAll(hostEnd.Get(), socket); });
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
