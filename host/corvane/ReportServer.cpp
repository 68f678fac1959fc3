/*
 * Serves the report over loopback HTTP: one accepting thread queues connections, and a fixed pool
 * of workers takes each one and passes it to Serve, which reads, parses and checks the head before
 * routing it. Public files go to any request that names this host. The start page with a matching
 * address token trades it for a session cookie, and every other path needs that cookie and a fetch
 * site from the server's own pages. Diagnostic runs share one slot under m_runLock: Run streams
 * the plug-in's page on the request's own connection, while StartRun runs it on m_runner and the
 * page polls for progress and the result by run id. Stop wakes the acceptor through the socket
 * pair, then the workers, and joins the runner last.
 */
#include "host/corvane/ReportServer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "framework/HtmlEscape.h"
#include "host/corvane/DiagnosticPlugin.h"
#include "host/corvane/ReportFiles.h"
#include "host/corvane/ReportForm.h"
#include "host/corvane/ReportHead.h"
#include "host/corvane/ReportRequest.h"
#include "host/corvane/ReportResponse.h"
#include "host/corvane/SecretToken.h"
#include "platform/Sockets.h"
#include "runtime/VqLog.h"
#include "tools/vqdiag/PrintableText.h"
#include "tools/vqdiag/ReportText.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace response = reportresponse;
using reportfiles::ContentType;
using reportfiles::IsPublic;
using reportfiles::PlainSegment;
using reportfiles::StaticFile;
using reporthead::ReadHead;
using reporthead::ReadMore;

constexpr int kBacklog = 64;
constexpr char kCookieName[] = "vqreport";
// The cookie lives as long as its session, so a browser keeps it across its own restarts.
constexpr auto kCookieSeconds = std::chrono::duration_cast<std::chrono::seconds>(ReportSessions::kLifetime).count();
constexpr char kStartPage[] = "/vclient/index.html";
constexpr char kSessionPath[] = "/vclient/session";
constexpr char kDiagnosticPath[] = "/diagnostic";
constexpr char kStartPath[] = "/diagnostic/start";
constexpr char kProgressPath[] = "/diagnostic/progress";
constexpr char kResultPath[] = "/diagnostic/result";
constexpr char kResultTextPath[] = "/diagnostic/result.txt";
constexpr char kResultJsonPath[] = "/diagnostic/result.json";
// QueryField compares by prefix, so the '=' keeps "run=" from matching a field such as "runner=".
constexpr std::string_view kRunField = "run=";
constexpr std::string_view kSeenField = "seen=";
// How long a progress answer waits for a new row, and how often it looks.
constexpr auto kProgressWait = std::chrono::seconds(1);
// With one second and 50 ms, a progress answer looks about 20 times before it gives up.
constexpr auto kProgressStep = std::chrono::milliseconds(50);
// The module renders this template a second time for the run's text and JSON (as vqdiag does).
constexpr char kTextTemplate[] = "vqdiag.htx";
constexpr char kJsonType[] = "application/json";
constexpr char kTextType[] = "text/plain; charset=utf-8";
constexpr std::string_view kTokenField = "token=";
constexpr char kCsrfHeader[] = "X-CSRF-Token";
constexpr char kPageType[] = "text/html; charset=utf-8";
constexpr char kBusyText[] = "A check is already running. Wait for it to finish, then run it again.";
constexpr char kNoRunText[] = "There is no such run: only the last run is kept.";
// Where the help answer's pages live: the help file's name without ".chm", under doc.
constexpr char kHelpFolder[] = "/doc/troubleshoot/";
constexpr char kHelpIndex[] = "index.htm";
// Markers searched for in the plug-in's answer text; the value after kPageKey becomes a file name
// under kHelpFolder.
constexpr std::string_view kHelpAnswer = "vqstatus=200&file=";
constexpr std::string_view kPageKey = "&page=";
constexpr int kTraceLevel = 3;

// Loops until every byte is sent and retries on EINTR; any other error, or a send of zero bytes,
// ends the loop without telling the caller.
void SendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const long n = platform::sockets::Send(static_cast<socket_t>(fd), data.data(), data.size(), false);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

void SendPage(int fd, int status, std::string_view html, std::string_view extra = {}) {
    SendAll(fd, response::Page(status, html, extra));
}

// The value of a query's field "name=value" (other fields may come with it); none without one.
std::optional<std::string_view> QueryField(std::string_view query, std::string_view name) {
    // Fields are split at '&' and compared by prefix with no percent-decoding, and the first match
    // wins. Example: "a=1&run=ab" asked for "run=" skips "a=1" and returns "ab".
    while (!query.empty()) {
        const std::string_view field = query.substr(0, query.find('&'));
        if (field.starts_with(name)) return field.substr(name.size());
        // The last field has no '&' after it, so its size equals what is left and the loop ends
        // here instead of removing one byte too many.
        if (field.size() == query.size()) break;
        query.remove_prefix(field.size() + 1);
    }
    return std::nullopt;
}

std::optional<std::string_view> QueryToken(std::string_view query) { return QueryField(query, kTokenField); }

void SendJson(int fd, int status, const std::string& body) {
    SendAll(fd, response::Head(status, kJsonType, body.size()) + body);
}

// The module's progress lines as JSON rows.
std::string JsonRows(std::string_view lines) {
    // Each line is split at tabs into three fields. Missing fields are empty, and text after a
    // third tab is dropped. Example: "dns\tok" gives check "dns", result "ok" and an empty reason.
    std::string out = "[";
    while (!lines.empty()) {
        const std::string_view line = lines.substr(0, lines.find('\n'));
        // min keeps remove_prefix in range when the last line has no newline after it.
        lines.remove_prefix(std::min(lines.size(), line.size() + 1));
        std::string_view fields[3];
        std::string_view rest = line;
        for (std::string_view& field : fields) {
            const std::size_t tab = rest.find('\t');
            field = rest.substr(0, tab);
            rest.remove_prefix(tab == std::string_view::npos ? rest.size() : tab + 1);
        }
        // out holds only "[" until the first row is added, so every row except the first gets a
        // comma in front of it.
        if (out.size() > 1) out += ",";
        out += "{\"check\":" + JsonString(fields[0]) + ",\"result\":" + JsonString(fields[1]) +
               ",\"reason\":" + JsonString(fields[2]) + "}";
    }
    return out + "]";
}

// A browser says where a request comes from; only this server's own pages, or the owner
// typing the address, may use a session.
bool FromOwnPages(const ReportRequest& request) {
    // A request without the header passes; "none" is what a browser sends for an address the user
    // typed or opened directly.
    const auto site = request.Header("Sec-Fetch-Site");
    return !site || *site == "same-origin" || *site == "none";
}

}  // namespace

ReportServer::ReportServer(DiagnosticPlugin& plugin, VqDevice& device) : m_plugin(plugin), m_device(device) {}

// Stop comes first, so no worker or runner still reads the token while it goes to secret::Wipe.
ReportServer::~ReportServer() {
    Stop();
    secret::Wipe(m_token);
}

// The token is set before any thread starts, and the workers and the acceptor start only once the
// socket is bound and listening.
ReportServer::Started ReportServer::Start(int port, const std::string& addressFile, std::string& error) {
    m_addressFile = addressFile;
    m_token = secret::NewToken();
    m_listener.Reset(platform::sockets::OpenStream());
    // A failure in any of the three steps gives kFailed, with errno's text as the error.
    if (m_token.empty() || !m_listener || !platform::sockets::Pair(m_stopSignal, m_stopWatch)) {
        error = platform::sockets::ErrorText(errno);
        return Started::kFailed;
    }
    platform::sockets::ReuseListeningPort(m_listener.Get());
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Only the loopback address is bound, so other machines cannot reach the server.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t length = sizeof addr;
    if (!platform::sockets::Bind(m_listener.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr)) {
        const int bindError = errno;
        error = "127.0.0.1:" + std::to_string(port) + ": " + platform::sockets::ErrorText(bindError);
        // Only a bind that finds the port already in use gives kPortTaken, so the caller can tell
        // that case apart from other failures.
        return bindError == EADDRINUSE ? Started::kPortTaken : Started::kFailed;
    }
    if (!platform::sockets::Listen(m_listener.Get(), kBacklog) ||
        ::getsockname(m_listener.Get(), reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        error = "127.0.0.1:" + std::to_string(port) + ": " + platform::sockets::ErrorText(errno);
        return Started::kFailed;
    }
    m_port = ntohs(addr.sin_port);
    // kWorkers threads bound how many requests are served at once; the other connections wait in
    // m_waiting.
    for (std::size_t i = 0; i < kWorkers; ++i) m_workers.emplace_back([this] { Work(); });
    m_acceptor = std::thread([this] { AcceptLoop(); });
    return Started::kServing;
}

// The token rides in the query, and Serve sends the start page with a token to ServeEntry.
std::string ReportServer::Address() const {
    return "http://127.0.0.1:" + std::to_string(m_port) + kStartPage + "?" + std::string(kTokenField) + m_token;
}

void ReportServer::Stop() {
    // Without a joinable acceptor, Start never got as far as starting threads or Stop already ran,
    // so a second Stop does nothing.
    if (!m_acceptor.joinable()) return;
    // A run started from a page stops at its next step.
    m_closing = true;
    // The byte makes m_stopWatch readable, which wakes the acceptor's poll so the loop returns.
    platform::sockets::Send(m_stopSignal.Get(), "x", 1, false);
    m_acceptor.join();
    {
        // m_stopping is set under the queue lock, so a worker cannot test the predicate and then
        // miss the notify.
        std::lock_guard lock(m_queueLock);
        m_stopping = true;
    }
    m_queueChanged.notify_all();
    // Workers leave only when the queue is empty, so connections queued before Stop are still
    // served.
    for (auto& worker : m_workers) worker.join();
    m_workers.clear();
    // The runner is joined last, once no worker is left that could start another run.
    if (m_runner.joinable()) m_runner.join();
}

void ReportServer::AcceptLoop() {
    while (true) {
        // The listener and the stop pair are polled together with no timeout, so the thread sleeps
        // until a connection or the stop byte arrives.
        std::array<pollfd, 2> fds{};
        fds[0].fd = m_listener.Get();
        fds[1].fd = m_stopWatch.Get();
        fds[0].events = fds[1].events = POLLIN;
        if (platform::sockets::Poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
        // The stop pair is checked before the listener, so a connection still waiting to be
        // accepted is left once Stop has signalled.
        if (fds[1].revents != 0) return;
        if (fds[0].revents == 0) continue;
        platform::sockets::OwnedSocket connection(platform::sockets::Accept(m_listener.Get()));
        if (!connection) continue;
        // The send timeout bounds how long SendAll can block on a browser that stops reading.
        platform::sockets::SetSendTimeout(connection.Get(), static_cast<int>(kSendLimit.count()));
        std::unique_lock lock(m_queueLock);
        // With kMaxWaiting connections queued, this thread sends the 503 itself outside the lock
        // and does not queue the connection.
        if (m_waiting.size() >= kMaxWaiting) {
            lock.unlock();
            SendPage(static_cast<int>(connection.Get()), 503, "Too many requests at once; try again.");
            continue;
        }
        m_waiting.push_back(std::move(connection));
        lock.unlock();
        m_queueChanged.notify_one();
    }
}

void ReportServer::Work() {
    while (true) {
        platform::sockets::OwnedSocket connection;
        {
            std::unique_lock lock(m_queueLock);
            // The predicate covers spurious wakeups and a notify that was sent before this worker
            // began to wait.
            m_queueChanged.wait(lock, [this] { return m_stopping || !m_waiting.empty(); });
            // An empty queue here means m_stopping is set, so the worker exits only after the
            // queue has drained.
            if (m_waiting.empty()) return;
            connection = std::move(m_waiting.front());
            m_waiting.pop_front();
        }
        // Serve runs outside the lock, so other workers can take connections in the meantime.
        Serve(static_cast<int>(connection.Get()));
    }
}

bool ReportServer::IsOwnHost(const std::string& host) const {
    // Only these two exact spellings with the bound port pass, case included. With port 8080,
    // "localhost:8080" passes, while "localhost" and "[::1]:8080" do not.
    const std::string port = ":" + std::to_string(m_port);
    return host == "127.0.0.1" + port || host == "localhost" + port;
}

// One page for every refusal of the owner's pages, whatever the reason: it says where the
// owner finds the address, and nothing about what was wrong.
void ReportServer::Refuse(int connection) const {
    // Without an address file, a fixed description is named instead; either text is escaped below
    // because Page inserts its html unchanged.
    const std::string file = m_addressFile.empty() ? "report-address in Tembrix's runtime directory" : m_addressFile;
    SendPage(connection, 403,
             "This report is for the user who runs Tembrix on this computer. Open the address with its "
             "token: corvane's output shows it (\"corvane: report at ...\"), and the file " +
                 HtmlEscape(file) + " holds it.");
}

void ReportServer::Serve(int connection) {
    // One deadline covers the head and, for a POST, the form that ReadForm reads later.
    const auto end = Clock::now() + kHeadLimit;
    std::string pending;
    int failure = 0;
    auto head = ReadHead(connection, end, kMaxHead, pending, failure);
    // failure 0 means the peer closed, so nothing is sent for it.
    if (!head) {
        if (failure == 408) SendPage(connection, 408, "The request did not arrive in time.");
        if (failure == 431) SendPage(connection, 431, "The request is too long.");
        return;
    }
    auto request = ParseReportRequest(*head);
    // The head may carry the cookie or the address token, so it goes to secret::Wipe once parsed;
    // request holds its own strings.
    secret::Wipe(*head);
    if (!request) {
        SendPage(connection, 400, "This is not an HTTP request.");
        return;
    }
    // POST is taken only on the two run paths; any other method, or a POST to another path, gets
    // 405.
    const bool postedRun = request->method == "POST" && (request->path == kDiagnosticPath || request->path == kStartPath);
    if (request->method != "GET" && request->method != "HEAD" && !postedRun) {
        SendPage(connection, 405, "This request is not served.", "Allow: GET, HEAD\r\n");
        return;
    }
    // Another site's name here means a rebound name; another site's page must not drive us.
    // "null" is what a browser sends for a page's own form under no-referrer: the session's
    // token and the fetch site decide then.
    const auto host = request->Header("Host");
    const auto origin = request->Header("Origin");
    if (!host || !IsOwnHost(*host) || (origin && *origin != "null" && *origin != "http://" + *host)) {
        Refuse(connection);
        return;
    }
    // The root is redirected before any session check, so a browser without a session is still
    // sent to the start page.
    if (request->path == "/") {
        SendPage(connection, 302, "The report starts at the start page.", std::string("Location: ") + kStartPage + "\r\n");
        return;
    }
    // Public files are served ahead of the session check; a file that is not public is served
    // further down, and only to a session.
    const std::string file = StaticFile(request->path);
    if (!file.empty() && IsPublic(file)) {
        ServeFile(connection, *request, file);
        return;
    }
    // Any token in the query sends the start page to ServeEntry, which checks it; without a token,
    // the start page needs a session like any other path.
    if (request->path == kStartPage && QueryToken(request->query)) {
        ServeEntry(connection, *request);
        return;
    }
    const auto cookie = request->Cookie(kCookieName);
    // No csrf token means the cookie names no session, and the request is refused.
    std::optional<std::string> csrf = cookie ? m_sessions.Csrf(*cookie) : std::nullopt;
    if (!csrf || !FromOwnPages(*request)) {
        Refuse(connection);
        return;
    }
    if (request->path == kSessionPath) {
        // The page's script reads its form token from this answer, because the session cookie is
        // HttpOnly and scripts cannot read it.
        std::string body = "{\"csrf\":\"" + *csrf + "\"}";
        SendAll(connection, response::Head(200, "application/json", body.size()) + body);
        secret::Wipe(body);
    } else if (request->path == kDiagnosticPath || request->path == kStartPath) {
        ServeDiagnostic(connection, *request, pending, end, *csrf);
    } else if (request->path == kProgressPath) {
        ServeProgress(connection, *request);
    } else if (request->path == kResultPath || request->path == kResultTextPath || request->path == kResultJsonPath) {
        ServeResult(connection, *request);
    } else if (file.empty()) {
        SendPage(connection, 404, "There is no such page.");
    } else {
        ServeFile(connection, *request, file);
    }
    secret::Wipe(*csrf);
}

// The owner's way in: the address token buys a session cookie, and the token leaves the
// address bar at once.
void ReportServer::ServeEntry(int connection, const ReportRequest& request) {
    // The dereference holds because Serve calls here only when QueryToken found a token.
    if (!secret::Same(*QueryToken(request.query), m_token)) {
        Refuse(connection);
        return;
    }
    auto session = m_sessions.Open();
    if (!session) {
        SendPage(connection, 503, "No session could be made; try again.");
        return;
    }
    std::string cookie = std::string("Set-Cookie: ") + kCookieName + "=" + session->cookie +
                         "; Max-Age=" + std::to_string(kCookieSeconds) + "; Path=/; HttpOnly; SameSite=Strict\r\n";
    // The 302 points to the bare start page, so the browser's next address has no token in it.
    SendPage(connection, 302, "The report starts at the start page.",
             std::string("Location: ") + kStartPage + "\r\n" + cookie);
    secret::Wipe(cookie);
    secret::Wipe(session->cookie);
    secret::Wipe(session->csrf);
}

void ReportServer::ServeFile(int connection, const ReportRequest& request, const std::string& file) {
    std::error_code ec;
    // The error_code overloads keep a missing file from throwing, and the size is checked before
    // reading, so no file over kMaxFileBytes is loaded.
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || !std::filesystem::is_regular_file(file, ec) || size > kMaxFileBytes) {
        SendPage(connection, 404, "There is no such page.");
        return;
    }
    std::ifstream in(file, std::ios::binary);
    const std::string body{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    SendAll(connection, response::Head(200, ContentType(file), body.size()));
    // HEAD gets the same head, length included, but no body.
    if (request.method == "GET") SendAll(connection, body);
}

void ReportServer::ServeDiagnostic(int connection, const ReportRequest& request, std::string& pending,
                                   Clock::time_point end, const std::string& csrf) {
    const bool start = request.path == kStartPath;
    if (request.method == "HEAD" || (start && request.method != "POST")) {
        SendPage(connection, 405, start ? "A check starts from the report's own page." : "A check runs on GET or POST.",
                 start ? "Allow: POST\r\n" : "Allow: GET, POST\r\n");
        return;
    }
    if (request.method == "GET") {
        // A link or an image can make a GET: it may look, never change anything.
        if (reportform::ChangesThings(request.query)) {
            SendPage(connection, 405, "This check changes something and is sent from the report's own form.",
                     "Allow: POST\r\n");
            return;
        }
        Run(connection, request.query);
        return;
    }
    // Only POST reaches this point, and when ReadForm returns none it has already answered.
    auto form = ReadForm(connection, request, pending, end, csrf);
    if (!form) return;
    // StartRun answers at once with a run id, while Run holds this connection for the whole run.
    if (start) StartRun(connection, *form);
    else Run(connection, *form);
    secret::Wipe(*form);
}

std::optional<std::string> ReportServer::ReadForm(int connection, const ReportRequest& request, std::string& pending,
                                                  Clock::time_point end, const std::string& csrf) {
    std::size_t length = 0;
    const auto given = request.Header("Content-Length");
    // A body with no length, or one sent with a transfer encoding, is refused, so the body always
    // ends Content-Length bytes after the head.
    if (!given || request.Header("Transfer-Encoding")) {
        SendPage(connection, 411, "A form is sent with its length.");
        return std::nullopt;
    }
    // from_chars takes only digits with nothing after them: "12" passes, while " 12", "12x" or
    // "-1" get 400.
    const auto [at, ec] = std::from_chars(given->data(), given->data() + given->size(), length);
    if (ec != std::errc() || at != given->data() + given->size()) {
        SendPage(connection, 400, "The form's length cannot be read.");
        return std::nullopt;
    }
    if (length > kMaxBody) {
        SendPage(connection, 413, "The form is too long.");
        return std::nullopt;
    }
    bool timedOut = false;
    // pending may already hold body bytes that arrived with the head, and ReadMore adds more until
    // there are length bytes.
    while (pending.size() < length)
        if (!ReadMore(connection, pending, length, end, timedOut)) {
            if (timedOut) SendPage(connection, 408, "The request did not arrive in time.");
            return std::nullopt;
        }
    // resize drops any bytes past the form, such as a following request, so they never reach
    // TakeCsrf.
    pending.resize(length);
    auto form = reportform::TakeCsrf(pending);
    secret::Wipe(pending);
    if (const auto header = request.Header(kCsrfHeader)) form.csrf.push_back(*header);
    // Every csrf value sent, in the form or the header, must match, and at least one must be sent.
    // Putting Same before && valid makes it run for every token, so each one is wiped.
    bool valid = !form.csrf.empty();
    for (std::string& token : form.csrf) {
        valid = secret::Same(token, csrf) && valid;
        secret::Wipe(token);
    }
    if (!valid) {
        Refuse(connection);
        secret::Wipe(form.query);
        return std::nullopt;
    }
    return std::move(form.query);
}

// The slot test and the new record happen under m_runLock, so two requests cannot both start a
// run; the id is the first kRunIdLength characters of a fresh token.
std::shared_ptr<ReportServer::RunRecord> ReportServer::BeginRun() {
    std::lock_guard lock(m_runLock);
    if (m_running) return nullptr;
    m_running = true;
    auto record = std::make_shared<RunRecord>();
    record->id = secret::NewToken().substr(0, kRunIdLength);
    record->lastAsked = Clock::now();
    // The previous record is replaced here, so only the newest run can be found by its id.
    m_lastRun = record;
    m_plugin.KeepText(kTextTemplate);
    return record;
}

void ReportServer::EndRun(const std::shared_ptr<RunRecord>& record, std::string page, bool readerLeft) {
    // Rows and text are fetched from the plug-in before the lock is taken, so those calls never
    // run under m_runLock.
    std::string rows = m_plugin.Progress();
    std::string text = m_plugin.KeptText();
    std::lock_guard lock(m_runLock);
    record->rows = std::move(rows);
    record->page = std::move(page);
    record->text = std::move(text);
    record->readerLeft = readerLeft;
    // done is set together with the contents under the lock, so a reader that sees done also sees
    // the rows, page and text.
    record->done = true;
    m_running = false;
}

std::shared_ptr<ReportServer::RunRecord> ReportServer::FindRun(const ReportRequest& request) {
    const auto id = QueryField(request.query, kRunField);
    std::lock_guard lock(m_runLock);
    // An id that is missing, or that is not the last run's, gives none, so a page holding an older
    // run's id gets 404.
    if (!id || !m_lastRun || *id != m_lastRun->id) return nullptr;
    return m_lastRun;
}

void ReportServer::StartRun(int connection, const std::string& query) {
    auto record = BeginRun();
    if (!record) {
        SendJson(connection, 409, "{\"error\":" + JsonString(kBusyText) + "}");
        return;
    }
    // The runner before has ended (the slot was free); its thread is taken back here.
    if (m_runner.joinable()) m_runner.join();
    // The module gets the run id ahead of the form's own fields.
    const std::string moduleQuery = "runid=" + record->id + "&" + query;
    // The thread holds the record by shared pointer, so the record lives on after a later BeginRun
    // replaces m_lastRun.
    m_runner = std::thread([this, record, moduleQuery] {
        std::string page;
        DiagnosticPlugin::Route route;
        route.keep = &page;
        // Nobody asking for the progress any more means nobody waits for the result.
        route.wanted = [this, record] {
            std::lock_guard lock(m_runLock);
            // With kProgressGap at 5 seconds, a page that last polled 6 seconds ago makes this
            // false, and so does Stop.
            return !m_closing && Clock::now() - record->lastAsked < kProgressGap;
        };
        const auto outcome = m_plugin.Run(moduleQuery, m_device, route);
        EndRun(record, std::move(page), outcome.readerLeft);
    });
    // This answer goes out once the thread has started, and the page then polls ServeProgress with
    // this id.
    SendJson(connection, 200, "{\"run\":\"" + record->id + "\"}");
}

void ReportServer::ServeProgress(int connection, const ReportRequest& request) {
    auto record = FindRun(request);
    if (!record) {
        SendJson(connection, 404, "{\"error\":" + JsonString(kNoRunText) + "}");
        return;
    }
    // The page says how many rows it has: the answer waits (a little) for more, or the end.
    std::size_t seen = 0;
    // A missing or unreadable seen stays 0, so any row at all ends the wait.
    if (const auto given = QueryField(request.query, kSeenField))
        std::from_chars(given->data(), given->data() + given->size(), seen);
    const auto until = Clock::now() + kProgressWait;
    bool done = false;
    std::string rows;
    while (true) {
        {
            std::lock_guard lock(m_runLock);
            record->lastAsked = Clock::now();
            done = record->done;
            // Once the run is done, the record's rows are copied; while it is still running, the
            // plug-in is asked outside the lock.
            if (done) rows = record->rows;
        }
        if (!done) rows = m_plugin.Progress();
        const auto count = static_cast<std::size_t>(std::count(rows.begin(), rows.end(), '\n'));
        // Example: with seen=3, four rows answer at once; with three rows the loop looks every 50
        // ms until a fourth row, the end of the run, one second or Stop.
        if (done || count > seen || Clock::now() >= until || m_closing) break;
        std::this_thread::sleep_for(kProgressStep);
    }
    // A run that ended meanwhile has its rows in the record.
    SendJson(connection, 200, "{\"run\":\"" + record->id + "\",\"done\":" + (done ? "true" : "false") +
                                  ",\"rows\":" + JsonRows(rows) + "}");
}

void ReportServer::ServeResult(int connection, const ReportRequest& request) {
    auto record = FindRun(request);
    std::string page, text;
    bool done = false;
    // Page and text are copied under the lock, so the answer is built without holding it.
    if (record) {
        std::lock_guard lock(m_runLock);
        done = record->done;
        page = record->page;
        text = record->text;
    }
    if (!record) {
        SendPage(connection, 404, kNoRunText);
    } else if (!done) {
        SendPage(connection, 409, "This run has not finished yet.");
    } else if (request.path == kResultTextPath || request.path == kResultJsonPath) {
        if (text.empty()) {
            SendPage(connection, 404, "This run has no text result.");
            return;
        }
        const ReportText report = ReportText::Parse(text);
        const bool json = request.path == kResultJsonPath;
        const std::string body = json ? report.Json() : report.Table();
        SendAll(connection, response::Head(200, json ? kJsonType : kTextType, body.size()) + body);
    } else if (page.empty()) {
        SendPage(connection, 404, "This run wrote no page.");
    } else {
        SendAll(connection, response::Head(200, kPageType, page.size()) + page);
    }
}

// The route hands the plug-in this connection and the head so it can answer the browser itself,
// and kept receives the page for the run's record.
void ReportServer::Run(int connection, const std::string& query) {
    auto record = BeginRun();
    if (!record) {
        SendPage(connection, 409, kBusyText);
        return;
    }
    std::string kept;
    const std::string head = response::Head(200, kPageType);
    DiagnosticPlugin::Route route;
    route.browser = connection;
    route.head = head;
    route.keep = &kept;
    // Unlike StartRun's route, this one does not depend on progress polling; wanted turns false
    // only when Stop sets m_closing.
    route.wanted = [this] { return !m_closing.load(); };
    const auto outcome = m_plugin.Run("runid=" + record->id + "&" + query, m_device, route);
    EndRun(record, std::move(kept), outcome.readerLeft);
    // The page has gone out with its head: nothing more can be said on this connection.
    if (outcome.pageBytes > 0) return;
    if (outcome.answer) {
        // A help answer names a page of the help: show it from the doc folder.
        const std::string& answer = *outcome.answer;
        const std::size_t at = answer.find(kHelpAnswer);
        if (at != std::string::npos) {
            // The page value is looked for after the marker and cut at the first CR, LF or '&'.
            // Example: "vqstatus=200&file=x&page=net.htm" gives net.htm, and a value that
            // PlainSegment rejects becomes kHelpIndex.
            const std::size_t pageAt = answer.find(kPageKey, at);
            std::string page = pageAt == std::string::npos ? "" : answer.substr(pageAt + kPageKey.size());
            // min handles npos, so page stays whole when none of those characters appear.
            page.resize(std::min(page.find_first_of("\r\n&"), page.size()));
            if (!PlainSegment(page)) page = kHelpIndex;
            SendPage(connection, 302, "The help page.", std::string("Location: ") + kHelpFolder + page + "\r\n");
            return;
        }
        // Only the answer's first line is shown, and it is escaped because Page inserts its html
        // unchanged.
        SendPage(connection, 200, "The diagnostic answered: " + HtmlEscape(answer.substr(0, answer.find('\n'))));
        return;
    }
    VqLog::GetInstance()->Log("corvane: the diagnostic wrote no page for its request", kTraceLevel);
    SendPage(connection, 200, "The diagnostic had nothing to show for this request.");
}
