/*
 * Runs a small HTTP broker on loopback, plain and optionally TLS. Start loads the told answers and
 * the users, prepares the recorder, binds the ports and only then writes the ready file. Run polls
 * a stop descriptor and the listeners, gives each accepted connection its own thread and reaps the
 * finished ones. Handle reads the head, records it under a new number, reads or stores the body by
 * Content-Length, then answers from the answer book or the route table. The recorder, sessions and
 * sharing pages are members that every connection thread reaches through this.
 */
#include "BrokerServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string.h>

#include <array>
#include <cerrno>
#include <functional>
#include <initializer_list>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "platform/UniqueFd.h"
#include "BrokerRoutes.h"
#include "Connection.h"
#include "platform/WriteAll.h"

namespace {

// Once more than this has arrived with no end of head, the request is refused with 431; the size
// is checked before each read, so a head that ends within the read crossing the limit is still
// taken.
constexpr std::size_t kMaxHead = 64 * 1024;
// One read's size, used for both the head and the streamed body; the same buffer serves both and
// is wiped for the form page.
constexpr std::size_t kIoChunk = 256 * 1024;
constexpr int kBacklog = 128;
constexpr std::string_view kServerLine = "Server: Resin/3.1\r\n";

// Every answer states its length and closes the connection: HttpAnswer("404 Not Found", "") gives
// Content-Length: 0 and an empty body.
std::string HttpAnswer(std::string_view status, std::string_view body) {
    std::string a = "HTTP/1.1 ";
    a += status;
    a += "\r\n";
    a += kServerLine;
    a += "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    a += body;
    return a;
}

// Only a whole, non-negative decimal passes: "0" and "512" do, while "", "-1", "+5" and "12 " do
// not.
std::optional<long long> ParseLength(std::string_view text) {
    long long v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < 0) return std::nullopt;
    return v;
}

// Writes the body to file (when there is one) as it streams in; the bytes read.
long long StoreBody(Connection& conn, std::string_view early, long long length, platform::UniqueFd file,
                    std::vector<char>& buffer) {
    if (file) platform::WriteAll(file.Get(), early);
    // The caller has already cut early to length, so remaining starts at zero or above; with a
    // length of 1000 and 300 early bytes, 700 more are read in chunks no bigger than the buffer.
    long long remaining = length - static_cast<long long>(early.size());
    while (remaining > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<long long>(remaining, static_cast<long long>(buffer.size())));
        const long n = conn.Read(std::span(buffer.data(), want));
        if (n <= 0) break;
        if (file) platform::WriteAll(file.Get(), std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        remaining -= n;
    }
    // A client that leaves early yields the short count: reading only 200 of those 700 gives 500.
    return length - remaining;
}

// Reads a form body of length bytes into form, which is sized once so that no reallocation
// leaves a copy of it behind; the bytes read.
long long ReadForm(Connection& conn, std::string_view early, std::size_t length, std::string& form) {
    // Bytes never read stay zero; the count returned tells the caller how far the form got.
    form.assign(length, '\0');
    early.copy(form.data(), early.size());
    std::size_t got = early.size();
    while (got < length) {
        const long n = conn.Read(std::span(form.data() + got, length - got));
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(got);
}

// Wipes the given buffers when the request is done, if armed.
class WipeAtEnd {
public:
    WipeAtEnd(bool armed, std::initializer_list<std::reference_wrapper<std::string>> texts, std::vector<char>& buffer)
        : m_armed(armed), m_texts(texts), m_buffer(buffer) {}
    ~WipeAtEnd() {
        if (!m_armed) return;
        // The whole capacity is wiped, not only the size, so bytes past the string's end in its
        // allocation are cleared too.
        for (std::string& t : m_texts) ::explicit_bzero(t.data(), t.capacity());
        ::explicit_bzero(m_buffer.data(), m_buffer.size());
    }
    WipeAtEnd(const WipeAtEnd&) = delete;
    WipeAtEnd& operator=(const WipeAtEnd&) = delete;

private:
    bool m_armed;
    std::vector<std::reference_wrapper<std::string>> m_texts;
    std::vector<char>& m_buffer;
};

}  // namespace

// Members are built in declaration order, so m_options must come before m_answers and m_recorder,
// and m_sessions before m_sharing, which takes its users.
BrokerServer::BrokerServer(BrokerOptions options)
    : m_options(std::move(options)),
      m_answers(m_options.dir / "answers"),
      m_recorder(m_options.dir, m_options.storeBodies),
      m_sharing(m_sessions.Users(), m_options.sharing, m_options.dir, m_options.grantWindow) {}

BrokerServer::~BrokerServer() {
    // Every worker is joined, which waits for each connection to end, before the TLS context those
    // connections may use is freed.
    ReapFinished(true);
    if (m_tlsContext) SSL_CTX_free(m_tlsContext);
}

// Binds loopback only; a wanted port of 0 lets the system pick one, which getsockname then reports
// through chosen.
bool BrokerServer::Listen(int wanted, platform::UniqueFd& fd, int& chosen) {
    fd = platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return false;
    const int one = 1;
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(wanted));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd.Get(), kBacklog) != 0) {
        std::perror("pyrn-broker: listen");
        return false;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&a), &len);
    chosen = ntohs(a.sin_port);
    return true;
}

bool BrokerServer::MakeTlsContext() {
    m_tlsContext = SSL_CTX_new(TLS_server_method());
    if (!m_tlsContext) return false;
    // Anything older than TLS 1.2 is refused, and the key must be PEM and match the certificate
    // chain, or the start fails.
    SSL_CTX_set_min_proto_version(m_tlsContext, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_chain_file(m_tlsContext, m_options.certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_tlsContext, m_options.keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(m_tlsContext) != 1) {
        std::fprintf(stderr, "pyrn-broker: cannot use certificate %s / key %s\n", m_options.certFile.c_str(),
                     m_options.keyFile.c_str());
        return false;
    }
    return true;
}

bool BrokerServer::WriteReadyFile() const {
    if (m_options.readyFile.empty()) return true;
    // Written whole under another name, then renamed: a reader never sees half of it.
    const auto tmp = m_options.readyFile.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << "port=" << m_port << "\n" << "tls_port=" << m_tlsPort << "\n" << "pid=" << ::getpid() << "\n";
        if (!out) return false;
    }
    return std::rename(tmp.c_str(), m_options.readyFile.c_str()) == 0;
}

bool BrokerServer::Start() {
    for (const auto& a : m_options.answers) {
        if (!m_answers.AddFromOption(a)) {
            std::fprintf(stderr, "pyrn-broker: bad --answer %s (want Name=TEXT)\n", a.c_str());
            return false;
        }
    }
    for (const auto& u : m_options.users) {
        if (!m_sessions.Users().AddFromEntry(u)) {
            // The option holds a password: only the name part is shown.
            std::fprintf(stderr, "pyrn-broker: bad or repeated --user %s:... (want name:password[:Full Name])\n",
                         u.substr(0, u.find(':')).c_str());
            return false;
        }
    }
    for (const auto& file : m_options.userFiles) {
        std::string error;
        if (!m_sessions.Users().AddFromFile(file, error)) {
            std::fprintf(stderr, "pyrn-broker: %s\n", error.c_str());
            return false;
        }
    }
    if (!m_recorder.Prepare()) {
        std::fprintf(stderr, "pyrn-broker: cannot use folder %s\n", m_options.dir.c_str());
        return false;
    }
    // The ready file is written only after every port is bound and listening, so a reader that
    // sees it can connect at once.
    if (!Listen(m_options.port, m_listen, m_port)) return false;
    // A negative tlsPort leaves TLS off; 0 binds a port of the system's choice, as for the plain
    // port.
    if (m_options.tlsPort >= 0) {
        if (!MakeTlsContext() || !Listen(m_options.tlsPort, m_tlsListen, m_tlsPort)) return false;
    }
    if (!WriteReadyFile()) {
        std::fprintf(stderr, "pyrn-broker: cannot write %s\n", m_options.readyFile.c_str());
        return false;
    }
    return true;
}

void BrokerServer::Run(int stopFd) {
    std::array<pollfd, 3> fds{{{stopFd, POLLIN, 0}, {m_listen.Get(), POLLIN, 0}, {m_tlsListen.Get(), POLLIN, 0}}};
    // Without TLS, the third entry is left out of poll.
    const nfds_t count = m_tlsListen ? 3 : 2;
    for (;;) {
        // The one-second timeout lets finished workers be reaped even when no client comes.
        const int n = ::poll(fds.data(), count, 1000);
        ReapFinished(false);
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;
        // Any event on the stop descriptor ends the loop before pending clients are accepted.
        if (fds[0].revents) break;
        for (nfds_t i = 1; i < count; ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            platform::UniqueFd client(::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC));
            if (!client) continue;
            const int one = 1;
            ::setsockopt(client.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // The thread and its Worker entry share this flag; the thread sets it after Serve
            // returns, and ReapFinished then joins the thread.
            auto done = std::make_shared<std::atomic<bool>>(false);
            const bool tls = i == 2;
            try {
                m_workers.push_back(Worker{std::thread([this, fd = std::move(client), tls, stopFd, done]() mutable {
                                               Serve(std::move(fd), tls, stopFd);
                                               done->store(true);
                                           }),
                                           done});
            } catch (const std::system_error& e) {
                // No thread to spare: this client is refused (its socket closes), the rest go on.
                std::fprintf(stderr, "pyrn-broker: no thread for a connection: %s\n", e.what());
            }
        }
    }
    // The listeners are closed first, so no new client waits, and then every worker is joined.
    m_listen.Reset();
    m_tlsListen.Reset();
    ReapFinished(true);
}

void BrokerServer::ReapFinished(bool all) {
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        // With all set, running threads are joined too, so the call blocks until each of their
        // connections ends.
        if (all || it->done->load()) {
            if (it->thread.joinable()) it->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
}

void BrokerServer::Serve(platform::UniqueFd fd, bool tls, int stopFd) {
    try {
        Connection conn(std::move(fd), stopFd);
        if (tls && !conn.StartTls(m_tlsContext)) return;
        Handle(conn);
    } catch (const std::exception& e) {
        // One connection's trouble (e.g. memory) never ends the broker.
        std::fprintf(stderr, "pyrn-broker: connection dropped: %s\n", e.what());
    }
}

void BrokerServer::Handle(Connection& conn) {
    // Head: read until the empty line; what follows it is the start of the body.
    std::string data;
    std::optional<std::size_t> headEnd;
    std::vector<char> buffer(kIoChunk);
    // FindEnd gives the head's length once the empty line has arrived; until then each read is
    // appended to data.
    while (!(headEnd = HttpHead::FindEnd(data))) {
        if (data.size() > kMaxHead) {
            conn.WriteAll(HttpAnswer("431 Request Header Fields Too Large", ""));
            return conn.Finish();
        }
        const long n = conn.Read(buffer);
        if (n <= 0) return;  // nothing complete arrived (e.g. a port probe)
        data.append(buffer.data(), static_cast<std::size_t>(n));
    }
    const std::string_view rawHead(data.data(), *headEnd);
    auto head = HttpHead::Parse(rawHead);
    const std::string page = head ? PageOf(head->path) : std::string();
    // Every request that sends a full head gets a number and a stored head, even one that fails to
    // parse, so the 400 below is still recorded.
    const std::uint64_t number = m_recorder.NextNumber();
    m_recorder.StoreHead(number, rawHead, page);
    if (!head) {
        conn.WriteAll(HttpAnswer("400 Bad Request", ""));
        return conn.Finish();
    }

    // The form page's body holds a secret: it stays in memory, and every buffer it may have
    // passed through is wiped when the request is done.
    const bool formPage = page == kFormPage;
    std::string form;
    // Declared after data, form and buffer, so it is destroyed first and wipes them while they
    // still exist; for other pages it does nothing.
    const WipeAtEnd wipe(formPage, {data, form}, buffer);

    // Body, by Content-Length: stored byte for byte as it streams in, or for the form page read
    // into memory.
    long long bodyBytes = -1;
    bool bodyComplete = true;
    if (const auto cl = head->Header("Content-Length")) {
        const auto length = ParseLength(*cl);
        if (!length) {
            m_recorder.Append(number, conn.IsTls(), *head, page, -1, false);
            conn.WriteAll(HttpAnswer("400 Bad Request", ""));
            return conn.Finish();
        }
        // The form page answers HTTP 200 with a broker body whose StatusCode is 403, and the
        // request is recorded with 0 body bytes.
        if (formPage && *length > static_cast<long long>(kMaxFormBody)) {
            // Refused unread, with the page's one refusal.
            m_recorder.Append(number, conn.IsTls(), *head, page, 0, false);
            conn.WriteAll(HttpAnswer("200 OK", BrokerAnswer::Status("403", "Forbidden").Body()));
            return conn.Finish();
        }
        // 100 Continue is sent only after the length checks, so a client that waits for it never
        // sends an oversized form body.
        if (const auto expect = head->Header("Expect"); expect && *expect == "100-continue")
            conn.WriteAll("HTTP/1.1 100 Continue\r\n\r\n");
        std::string_view early(data.data() + *headEnd, data.size() - *headEnd);
        // Bytes past the body are cut off: 25 early bytes for a length of 10 leave the first 10.
        if (static_cast<long long>(early.size()) > *length) early = early.substr(0, static_cast<std::size_t>(*length));
        const long long got = formPage ? ReadForm(conn, early, static_cast<std::size_t>(*length), form)
                                       : StoreBody(conn, early, *length, m_recorder.OpenBody(number), buffer);
        bodyBytes = got;
        bodyComplete = got == *length;
    }
    // The request is recorded, with its body count and whether the body was complete, before any
    // answer is sent.
    m_recorder.Append(number, conn.IsTls(), *head, page, bodyBytes, bodyComplete);
    if (!bodyComplete) return;  // the client went away mid-body

    if (page.empty()) {
        // The path names no /pyrn/<Name>.jsp page: "/" and "/." answer "pyrn-broker", and any
        // other path gets 404.
        const bool root = head->path == "/" || head->path == "/.";
        conn.WriteAll(root ? HttpAnswer("200 OK", "pyrn-broker\r\n") : HttpAnswer("404 Not Found", ""));
        return conn.Finish();
    }
    // A told answer takes precedence over the route table; Hang waits in WaitForClientEnd without
    // answering, and Close finishes without writing anything.
    if (const auto told = m_answers.Find(page)) {
        switch (told->kind) {
            case AnswerBook::Kind::Close: return conn.Finish();
            case AnswerBook::Kind::Hang: return conn.WaitForClientEnd();
            case AnswerBook::Kind::RawHttp: conn.WriteAll(told->text); return conn.Finish();
            case AnswerBook::Kind::Body: conn.WriteAll(HttpAnswer("200 OK", told->text)); return conn.Finish();
        }
    }
    // Kept in a local string because PageRequest holds only a view of it; form is passed the same
    // way and is wiped after the answer.
    const std::string peer = conn.PeerAddress();
    const PageRequest request{*head, page, conn.IsTls(), &m_sessions, &m_sharing, peer, form};
    conn.WriteAll(HttpAnswer("200 OK", AnswerPage(request).Body()));
    conn.Finish();
}
