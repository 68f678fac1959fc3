#include "host/corvane/ReportServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "framework/HtmlEscape.h"
#include "host/corvane/DiagnosticPlugin.h"
#include "host/corvane/ReportRequest.h"
#include "runtime/VqLog.h"

namespace {

constexpr int kBacklog = 64;
constexpr std::size_t kTokenBytes = 16;
constexpr char kCookieName[] = "vqreport";
// The start page's cookie outlives a browser restart for a working day; a new run of the host
// makes a new token anyway.
constexpr int kCookieSeconds = 12 * 60 * 60;
constexpr char kStartPage[] = "/vclient/index.html";
// Where the help answer's pages live: the help file's name without ".chm", under doc.
constexpr char kHelpFolder[] = "/doc/troubleshoot/";
constexpr char kHelpIndex[] = "index.htm";
constexpr std::string_view kHelpAnswer = "vqstatus=200&file=";
constexpr std::string_view kPageKey = "&page=";
constexpr int kTraceLevel = 3;

using Clock = std::chrono::steady_clock;

void SendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

void SendStatus(int fd, int code, std::string_view reason, std::string_view text, std::string_view extra = {}) {
    const std::string body = "<!doctype html><title>" + std::string(reason) + "</title><p>" + std::string(text) + "</p>\n";
    SendAll(fd, "HTTP/1.0 " + std::to_string(code) + " " + std::string(reason) +
                    "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nCache-Control: no-store\r\n" + std::string(extra) + "\r\n" + body);
}

// The head up to its empty line, within the limits; none with the status to answer.
std::optional<std::string> ReadHead(int fd, int& failure) {
    std::string head;
    const auto end = Clock::now() + ReportServer::kHeadLimit;
    char buffer[2048];
    while (true) {
        std::size_t at = head.find("\r\n\r\n");
        if (at == std::string::npos) at = head.find("\n\n");
        if (at != std::string::npos) return head.substr(0, at);
        if (head.size() >= ReportServer::kMaxHead) {
            failure = 431;
            return std::nullopt;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
            failure = 408;
            return std::nullopt;
        }
        const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, ReportServer::kMaxHead - head.size()), 0);
        if (n <= 0) {
            failure = 0;
            return std::nullopt;
        }
        head.append(buffer, static_cast<std::size_t>(n));
    }
}

bool PlainSegment(std::string_view s) {
    if (s.empty() || s.front() == '.') return false;
    for (const char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

// "vclient/<file>", "doc/<file>" or "doc/<folder>/<file>" with plain names; empty otherwise.
std::string StaticFile(std::string_view path) {
    std::vector<std::string_view> parts;
    path.remove_prefix(1);
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        parts.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    for (const auto part : parts)
        if (!PlainSegment(part)) return {};
    const bool vclient = parts.size() == 2 && parts[0] == "vclient";
    const bool doc = (parts.size() == 2 || parts.size() == 3) && parts[0] == "doc";
    if (!vclient && !doc) return {};
    // Templates are the module's; they are not pages.
    if (parts.back().ends_with(".htx")) return {};
    std::string file;
    for (const auto part : parts) file.append(file.empty() ? "" : "/").append(part);
    return file;
}

std::string ContentType(const std::string& file) {
    const std::string ext = std::filesystem::path(file).extension().string();
    if (ext == ".html" || ext == ".htm") return "text/html; charset=utf-8";
    if (ext == ".css") return "text/css";
    if (ext == ".js") return "text/javascript";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".png") return "image/png";
    return "text/plain; charset=utf-8";
}

// "http://host:port" of an Origin header, reduced to its host and port.
std::string OriginHost(const std::string& origin) {
    const std::size_t scheme = origin.find("://");
    return scheme == std::string::npos ? origin : origin.substr(scheme + 3);
}

std::string NewToken() {
    std::array<unsigned char, kTokenBytes> bytes{};
    if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char b : bytes) token.append({kHex[b >> 4], kHex[b & 0xF]});
    return token;
}

}  // namespace

ReportServer::ReportServer(DiagnosticPlugin& plugin, VqDevice& device) : m_plugin(plugin), m_device(device) {}

ReportServer::~ReportServer() { Stop(); }

bool ReportServer::Start(int port, std::string& error) {
    m_token = NewToken();
    m_listener.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    m_stop.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (m_token.empty() || !m_listener || !m_stop) {
        error = std::strerror(errno);
        return false;
    }
    const int one = 1;
    ::setsockopt(m_listener.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t length = sizeof addr;
    if (::bind(m_listener.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listener.Get(), kBacklog) != 0 ||
        ::getsockname(m_listener.Get(), reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        error = "127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        return false;
    }
    m_port = ntohs(addr.sin_port);
    for (std::size_t i = 0; i < kWorkers; ++i) m_workers.emplace_back([this] { Work(); });
    m_acceptor = std::thread([this] { AcceptLoop(); });
    return true;
}

void ReportServer::Stop() {
    if (!m_acceptor.joinable()) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_stop.Get(), &one, sizeof one);
    m_acceptor.join();
    {
        std::lock_guard lock(m_queueLock);
        m_stopping = true;
    }
    m_queueChanged.notify_all();
    for (auto& worker : m_workers) worker.join();
    m_workers.clear();
}

void ReportServer::AcceptLoop() {
    while (true) {
        std::array<pollfd, 2> fds{{{m_listener.Get(), POLLIN, 0}, {m_stop.Get(), POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
        if (fds[1].revents != 0) return;
        if (fds[0].revents == 0) continue;
        platform::UniqueFd connection(::accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) continue;
        const timeval sendLimit{static_cast<time_t>(kSendLimit.count()), 0};
        ::setsockopt(connection.Get(), SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
        std::unique_lock lock(m_queueLock);
        if (m_waiting.size() >= kMaxWaiting) {
            lock.unlock();
            SendStatus(connection.Get(), 503, "Service Unavailable", "Too many requests at once; try again.");
            continue;
        }
        m_waiting.push_back(std::move(connection));
        lock.unlock();
        m_queueChanged.notify_one();
    }
}

void ReportServer::Work() {
    while (true) {
        platform::UniqueFd connection;
        {
            std::unique_lock lock(m_queueLock);
            m_queueChanged.wait(lock, [this] { return m_stopping || !m_waiting.empty(); });
            if (m_waiting.empty()) return;
            connection = std::move(m_waiting.front());
            m_waiting.pop_front();
        }
        Serve(connection.Get());
    }
}

bool ReportServer::IsOwnHost(const std::string& host) const {
    const std::string port = ":" + std::to_string(m_port);
    return host == "127.0.0.1" + port || host == "localhost" + port;
}

void ReportServer::Serve(int connection) {
    int failure = 400;
    const auto head = ReadHead(connection, failure);
    if (!head) {
        if (failure == 408) SendStatus(connection, 408, "Request Timeout", "The request did not arrive in time.");
        if (failure == 431) SendStatus(connection, 431, "Request Header Fields Too Large", "The request is too long.");
        return;
    }
    const auto request = ParseReportRequest(*head);
    if (!request) {
        SendStatus(connection, 400, "Bad Request", "This is not an HTTP request.");
        return;
    }
    if (request->method != "GET" && request->method != "HEAD") {
        SendStatus(connection, 405, "Method Not Allowed", "Only GET and HEAD are served.", "Allow: GET, HEAD\r\n");
        return;
    }
    // Another site's name here means a rebound name; another site's page must not drive us.
    const auto host = request->Header("Host");
    const auto origin = request->Header("Origin");
    if (!host || !IsOwnHost(*host) || (origin && !IsOwnHost(OriginHost(*origin)))) {
        SendStatus(connection, 403, "Forbidden", "This page is served to its own origin only.");
        return;
    }
    if (request->path == "/") {
        SendStatus(connection, 302, "Found", "The report starts at the start page.",
                   std::string("Location: ") + kStartPage + "\r\n");
        return;
    }
    if (request->path == "/diagnostic") {
        ServeDiagnostic(connection, *request);
        return;
    }
    const std::string file = StaticFile(request->path);
    if (file.empty()) {
        SendStatus(connection, 404, "Not Found", "There is no such page.");
        return;
    }
    ServeFile(connection, *request, file);
}

void ReportServer::ServeFile(int connection, const ReportRequest& request, const std::string& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || !std::filesystem::is_regular_file(file, ec) || size > kMaxFileBytes) {
        SendStatus(connection, 404, "Not Found", "There is no such page.");
        return;
    }
    std::ifstream in(file, std::ios::binary);
    const std::string body{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string head = "HTTP/1.0 200 OK\r\nContent-Type: " + ContentType(file) +
                       "\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
    // The start page hands out what a run must carry; other sites' pages never get it.
    if ("/" + file == kStartPage)
        head += std::string("Set-Cookie: ") + kCookieName + "=" + m_token + "; Max-Age=" + std::to_string(kCookieSeconds) +
                "; Path=/; HttpOnly; SameSite=Strict\r\n";
    SendAll(connection, head + "\r\n");
    if (request.method == "GET") SendAll(connection, body);
}

void ReportServer::ServeDiagnostic(int connection, const ReportRequest& request) {
    if (request.method != "GET") {
        SendStatus(connection, 405, "Method Not Allowed", "A diagnostic runs on GET only.", "Allow: GET\r\n");
        return;
    }
    if (request.Cookie(kCookieName) != m_token) {
        SendStatus(connection, 403, "Forbidden",
                   "Open the <a href=\"/vclient/index.html\">start page</a> first, then run the diagnostic from it.");
        return;
    }
    DiagnosticPlugin::Outcome outcome;
    {
        std::lock_guard lock(m_runLock);
        outcome = m_plugin.Run(request.query, connection, m_device);
    }
    if (outcome.answer) {
        // A help answer names a page of the help: show it from the doc folder.
        const std::string& answer = *outcome.answer;
        const std::size_t at = answer.find(kHelpAnswer);
        if (at != std::string::npos) {
            const std::size_t pageAt = answer.find(kPageKey, at);
            std::string page = pageAt == std::string::npos ? "" : answer.substr(pageAt + kPageKey.size());
            page.resize(std::min(page.find_first_of("\r\n&"), page.size()));
            if (!PlainSegment(page)) page = kHelpIndex;
            SendStatus(connection, 302, "Found", "The help page.", std::string("Location: ") + kHelpFolder + page + "\r\n");
            return;
        }
        SendStatus(connection, 200, "OK", "The diagnostic answered: " + HtmlEscape(answer.substr(0, answer.find('\n'))));
        return;
    }
    if (outcome.pageBytes == 0) {
        VqLog::GetInstance()->Log("corvane: the diagnostic wrote no page for its request", kTraceLevel);
        SendStatus(connection, 200, "OK", "The diagnostic had nothing to show for this request.");
    }
}
