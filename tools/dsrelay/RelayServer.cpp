/*
 * Runs a single-threaded TCP relay on one epoll set. Accept admits each new connection or refuses
 * it at once, and ReadHead then collects the request head. Dispatch sends it to the broker's
 * AdmissionPool, whose verdicts come back through OnVerdicts, or with no broker straight to Admit.
 * Admit parks a host as Waiting under its desktop id or pairs a viewer with that host, and
 * PumpPair then moves bytes both ways. Every phase change goes through SetPhase so the global and
 * per-source counts stay balanced. Every deadline goes through SetDeadline so Sweep wakes in time,
 * and pairs that used up their turn's budget are queued in m_ready for the next loop round.
 */
#include "RelayServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <vector>

#include "platform/UniqueFd.h"
#include "SecretBytes.h"

namespace {

// Fixed epoll tags for the stop descriptor, the listener and the broker's event descriptor;
// connection ids start at kFirstConnId, so they can never collide with these.
constexpr std::uint64_t kStopId = 1;
constexpr std::uint64_t kListenId = 2;
constexpr std::uint64_t kVerdictId = 3;
constexpr std::uint64_t kFirstConnId = 16;
constexpr int kBacklog = 128;
constexpr int kMaxEvents = 64;
constexpr int kAcceptBatch = 64;                        // then the other clients get a turn
constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kMaxEarlyBytes = 64 * 1024;       // a client's bytes kept until its partner comes
constexpr std::size_t kPumpBudget = 1024 * 1024;        // per direction and turn: no pair hogs the loop
constexpr std::chrono::milliseconds kLingerTime{2000};  // to read what a refused client still sends
// Out of descriptors: the listener stays readable, so accepting waits this long instead of spinning.
constexpr std::chrono::milliseconds kAcceptBackoff{100};
// Socket buffers of every relayed connection (the kernel doubles the figure for its own
// bookkeeping). Without a cap a stalled viewer lets the kernel queue megabytes per pair; this
// still fills a 40 Mbit/s link at 50 ms round trip.
constexpr int kSocketBuffer = 256 * 1024;

// Both names are tested because the platform may give them different values.
bool WouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

// Renders the address as "a.b.c.d:port" for logs, or "?:port" if conversion fails.
std::string PeerName(const sockaddr_in& a) {
    char text[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

// The request head may hold a host's token: the stack buffer it passed through is wiped.
struct WipedChunk {
    std::array<char, kReadChunk> bytes;
    // Runs on every exit path, so a token read into the stack buffer is wiped even on early
    // returns.
    ~WipedChunk() { ::explicit_bzero(bytes.data(), bytes.size()); }
};

}  // namespace

// Conn holds the request head in `in`, which may contain a host token.
RelayServer::Conn::~Conn() { Wipe(in); }

RelayServer::RelayServer(RelayOptions options)
    : m_options(std::move(options)), m_nextId(kFirstConnId), m_random(std::random_device{}()) {}

// Order matters: the listener must be bound and the broker started before the ready file announces
// the relay. With port 0 the kernel picks a port, which getsockname reads back into `a`.
bool RelayServer::Start() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(m_options.port));
    if (::inet_pton(AF_INET, m_options.listenAddress.c_str(), &a.sin_addr) != 1) {
        std::fprintf(stderr, "dsrelay: not an IPv4 address: %s\n", m_options.listenAddress.c_str());
        return false;
    }
    m_listen.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    m_epoll.Reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!m_listen || !m_epoll) return false;
    const int on = 1;
    ::setsockopt(m_listen.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Set on the listener, so accepted sockets inherit them and their window is offered to fit.
    ::setsockopt(m_listen.Get(), SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
    ::setsockopt(m_listen.Get(), SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
    socklen_t len = sizeof a;
    if (::bind(m_listen.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen.Get(), kBacklog) != 0 ||
        ::getsockname(m_listen.Get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        std::perror("dsrelay: cannot listen");
        return false;
    }
    // The real port, which may differ from the option when 0 was asked for.
    m_port = ntohs(a.sin_port);
    if (!m_options.brokerUrl.empty()) {
        const auto url = RelayAuthorizeUrl(m_options.brokerUrl);
        if (!url) return false;
        m_broker = std::make_unique<AdmissionPool>(BrokerTarget{*url, m_options.brokerCa}, m_options.authTimeout);
        if (!m_broker->Start()) return false;
    }
    if (!WriteReadyFile()) {
        std::fprintf(stderr, "dsrelay: cannot write %s\n", m_options.readyFile.c_str());
        return false;
    }
    return true;
}

// Writes "port=N" and "pid=N" lines. With no ready file configured it succeeds without writing
// anything.
bool RelayServer::WriteReadyFile() const {
    if (m_options.readyFile.empty()) return true;
    // Written whole under another name, then renamed: a reader never sees half of it.
    const auto tmp = m_options.readyFile + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << "port=" << m_port << "\n" << "pid=" << ::getpid() << "\n";
        if (!out) return false;
    }
    return std::rename(tmp.c_str(), m_options.readyFile.c_str()) == 0;
}

RelayServer::Conn* RelayServer::Find(std::uint64_t id) {
    const auto it = m_conns.find(id);
    return it == m_conns.end() ? nullptr : it->second.get();
}

// Only ever lowers m_nextSweep; a later deadline does not raise it, and Sweep recomputes the true
// minimum.
void RelayServer::SetDeadline(Conn& c, Clock::time_point when) {
    c.deadline = when;
    m_nextSweep = std::min(m_nextSweep, when);
}

// Moves one connection in or out of the counters for its current phase, both overall and for its
// source address. It must be called with the same phase used when it was added. A source entry
// whose three counts all reach zero is erased, which keeps m_sources limited to addresses with
// live clients.
void RelayServer::Count(const Conn& c, bool add) {
    SourceLoad& s = m_sources[c.source];
    const auto step = [add](std::size_t& n) { n = add ? n + 1 : n - 1; };
    switch (c.phase) {
        case Phase::Head:
        case Phase::Authorizing:
        case Phase::Closing:
            step(m_pending);
            step(s.pending);
            break;
        case Phase::Waiting:
            step(m_waiting);
            step(s.waiting);
            break;
        case Phase::Paired:
            step(m_paired);
            step(s.paired);
            break;
    }
    if (s.pending == 0 && s.waiting == 0 && s.paired == 0) m_sources.erase(c.source);
}

// Removing under the old phase and adding under the new one keeps every counter balanced. For
// example, Authorizing to Closing leaves both pending counts unchanged.
void RelayServer::SetPhase(Conn& c, Phase phase) {
    Count(c, false);
    c.phase = phase;
    Count(c, true);
}

// Loops until the stop descriptor fires or epoll_wait fails for a reason other than EINTR.
void RelayServer::Run(int stopFd) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kStopId;
    ::epoll_ctl(m_epoll.Get(), EPOLL_CTL_ADD, stopFd, &ev);
    ev.data.u64 = kListenId;
    ::epoll_ctl(m_epoll.Get(), EPOLL_CTL_ADD, m_listen.Get(), &ev);
    if (m_broker) {
        ev.data.u64 = kVerdictId;
        ::epoll_ctl(m_epoll.Get(), EPOLL_CTL_ADD, m_broker->EventFd(), &ev);
    }

    std::array<epoll_event, kMaxEvents> events{};
    for (;;) {
        int timeout = -1;
        const auto wake = std::min(m_nextSweep, m_acceptResume);
        // Pairs still owed a pump turn mean epoll must not block.
        if (!m_ready.empty()) {
            timeout = 0;
        } else if (wake != Clock::time_point::max()) {
            // Rounded up so the loop never wakes just before a deadline. For example, 250.3 ms
            // left gives 251, clamped to 0..60000.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now());
            timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
        }
        const int n = ::epoll_wait(m_epoll.Get(), events.data(), kMaxEvents, timeout);
        if (n < 0 && errno != EINTR) {
            std::perror("dsrelay: epoll_wait");
            return;
        }
        for (int i = 0; i < n; ++i) {
            const std::uint64_t id = events[static_cast<std::size_t>(i)].data.u64;
            // Stop wins at once, even if other events remain in this batch.
            if (id == kStopId) return;
            if (id == kListenId) Accept();
            else if (id == kVerdictId) OnVerdicts();
            else OnEvent(id);
        }
        if (!m_ready.empty()) {
            // Swapped out first, so PumpPair can queue the same pair again for the next round
            // without the loop running forever here.
            const auto ready = std::exchange(m_ready, {});
            for (const auto id : ready)
                if (Conn* c = Find(id); c && c->phase == Phase::Paired) PumpPair(*c);
        }
        const auto now = Clock::now();
        if (now >= m_nextSweep) Sweep(now);
        if (now >= m_acceptResume) PauseAccepting(false);
    }
}

// Sets no limit itself beyond the options. It refuses when the global pending cap is reached or
// the source already has its per-source share of pending connections.
std::optional<RelayRefusal> RelayServer::Admission(std::uint32_t source) {
    if (m_pending >= m_options.maxPending) return RelayRefusal::EarlyDrop;
    if (const auto it = m_sources.find(source); it != m_sources.end() && it->second.pending >= m_options.maxPendingPerSource)
        return RelayRefusal::SourcePending;
    // Past the start, a rising share of newcomers is dropped (all of them at the cap): a flood
    // of unfinished requests slows everyone a little instead of locking everyone out.
    if (m_pending >= m_options.dropStart) {
        // With the defaults 64 and 256, span is 193. At 64 pending one newcomer in 193 is dropped;
        // at 255 pending, 192 in 193. If dropStart exceeds maxPending, the first check has already
        // returned, so span never underflows.
        const std::size_t span = m_options.maxPending - m_options.dropStart + 1;
        std::uniform_int_distribution<std::size_t> roll(1, span);
        if (roll(m_random) <= m_pending - m_options.dropStart + 1) return RelayRefusal::EarlyDrop;
    }
    return std::nullopt;
}

void RelayServer::RefuseAtOnce(platform::UniqueFd fd, const std::string& peer, RelayRefusal why) {
    const std::string& answer = RefusalAnswer();
    // A single non-blocking attempt whose result is ignored. The connection never gets a Conn, a
    // deadline or a slot.
    [[maybe_unused]] const ssize_t n = ::send(fd.Get(), answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    m_log.Note(peer, RefusalName(why));
}

// Takes at most kAcceptBatch connections per call. The listener is level-triggered, so any left in
// the backlog are reported again on the next wait.
void RelayServer::Accept() {
    for (int i = 0; i < kAcceptBatch; ++i) {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        platform::UniqueFd fd(::accept4(m_listen.Get(), reinterpret_cast<sockaddr*>(&a), &len, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) {
            if (errno == EINTR) continue;
            // Resource exhaustion pauses accepting; a plain EAGAIN just means the backlog is
            // empty.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) PauseAccepting(true);
            return;
        }
        if (const auto why = Admission(a.sin_addr.s_addr)) {
            RefuseAtOnce(std::move(fd), PeerName(a), *why);
            continue;
        }
        const int on = 1;
        ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto c = std::make_unique<Conn>();
        c->id = m_nextId++;
        c->source = a.sin_addr.s_addr;
        c->peer = PeerName(a);
        epoll_event ev{};
        // Edge-triggered: each handler must read or write until EAGAIN, or epoll will not report
        // that socket again until new activity.
        ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
        ev.data.u64 = c->id;
        // Fails before Count and before insertion, so the counts stay balanced; fd closes as it
        // leaves scope.
        if (::epoll_ctl(m_epoll.Get(), EPOLL_CTL_ADD, fd.Get(), &ev) != 0) continue;
        c->fd = std::move(fd);
        SetDeadline(*c, Clock::now() + m_options.headTimeout);
        // The connection starts in Head, so it counts as pending.
        Count(*c, true);
        m_conns.emplace(c->id, std::move(c));
    }
}

// The paused state is encoded in m_acceptResume, which is max while accepting. Events of 0 keep
// the listener registered but silent, and Run resumes it once the backoff has passed.
void RelayServer::PauseAccepting(bool pause) {
    if (pause == (m_acceptResume != Clock::time_point::max())) return;
    epoll_event ev{};
    ev.events = pause ? 0u : static_cast<std::uint32_t>(EPOLLIN);
    ev.data.u64 = kListenId;
    ::epoll_ctl(m_epoll.Get(), EPOLL_CTL_MOD, m_listen.Get(), &ev);
    m_acceptResume = pause ? Clock::now() + kAcceptBackoff : Clock::time_point::max();
    if (pause) std::fprintf(stderr, "dsrelay: out of descriptors, accepting again in %lld ms\n",
                            static_cast<long long>(kAcceptBackoff.count()));
}

void RelayServer::OnEvent(std::uint64_t id) {
    Conn* c = Find(id);
    // An earlier event in the same batch may have dropped this connection or its partner.
    if (!c) return;  // dropped earlier in this round
    switch (c->phase) {
        case Phase::Head: ReadHead(*c); break;
        case Phase::Authorizing: ServeEarlyBytes(*c); break;
        case Phase::Waiting: ServeWaiting(*c); break;
        case Phase::Paired: PumpPair(*c); break;
        case Phase::Closing: ServeClosing(*c); break;
    }
}

// Reads until EAGAIN, as edge triggering requires. The whole accumulated head is classified again
// after every chunk.
void RelayServer::ReadHead(Conn& c) {
    WipedChunk buf;
    for (;;) {
        const ssize_t n = ::recv(c.fd.Get(), buf.bytes.data(), buf.bytes.size(), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (!WouldBlock(errno)) Drop(c.id, "failed before its request");
            return;
        }
        if (n == 0) {
            Drop(c.id, "closed before its request");
            return;
        }
        AppendWiping(c.in, std::string_view(buf.bytes.data(), static_cast<std::size_t>(n)));
        RelayRequest r = ClassifyRequest(c.in);
        if (r.kind != RequestKind::Incomplete) {
            Dispatch(c, r);
            Wipe(r.tok);
            WipeStackBelow();
            return;
        }
        // Checked only after classification fails, so a complete head is accepted even if this
        // chunk took it past maxHead.
        if (c.in.size() >= m_options.maxHead) {
            Refuse(c, RelayRefusal::BadRequest);
            return;
        }
    }
}

void RelayServer::Dispatch(Conn& c, RelayRequest& r) {
    // Only the head is removed; any bytes after it stay in c.in as early stream data for the
    // partner.
    EraseFrontWiping(c.in, r.consumed);
    switch (r.kind) {
        case RequestKind::Incomplete:
        case RequestKind::Bad: Refuse(c, RelayRefusal::BadRequest); return;
        case RequestKind::TestProxy:
            m_log.Note(c.peer, "test page");
            Linger(c, TestPageAnswer());
            return;
        case RequestKind::Probe:
            m_log.Note(c.peer, "probe");
            Linger(c, ProbeAnswer());
            return;
        case RequestKind::Host:
        case RequestKind::Join: break;
    }
    c.asked = r.kind;
    c.desktop = r.desktopId;
    // Without a broker every well-formed host or join is admitted directly.
    if (!m_broker) return Admit(c);
    // With a broker, every request needs a user id, and a host also needs a token.
    if (r.userSid.empty() || (r.kind == RequestKind::Host && r.tok.empty())) return Refuse(c, RelayRefusal::NoUser);
    // Checked before asking too: the broker is not troubled for a host that cannot wait anyway.
    if (r.kind == RequestKind::Host) {
        if (const auto it = m_sources.find(c.source);
            it != m_sources.end() && it->second.waiting >= m_options.maxWaitingPerSource)
            return Refuse(c, RelayRefusal::SourceWaiting);
    }
    // Every host and join goes to the broker first, known id or not: the time to the answer
    // tells no more than its bytes.
    std::string form = AuthorizeForm(r);
    // The token now lives only in the form handed to the broker.
    Wipe(r.tok);
    SetPhase(c, Phase::Authorizing);
    SetDeadline(c, Clock::now() + m_options.authTimeout);
    // Refusing here moves Authorizing to Closing, both of which count as pending, so the counters
    // do not change.
    if (!m_broker->Ask(c.id, std::move(form), c.deadline)) return Refuse(c, RelayRefusal::BrokerBusy);
}

// Verdicts for connections that are gone or no longer Authorizing are ignored. This covers ones
// Sweep already refused on their deadline.
void RelayServer::OnVerdicts() {
    for (const auto& v : m_broker->Take()) {
        Conn* c = Find(v.id);
        if (!c || c->phase != Phase::Authorizing) continue;  // gone, or refused on its deadline
        switch (v.outcome) {
            case BrokerOutcome::Admitted: Admit(*c); break;
            case BrokerOutcome::Refused: Refuse(*c, RelayRefusal::NotAdmitted); break;
            case BrokerOutcome::Failed: Refuse(*c, RelayRefusal::BrokerFailed); break;
            case BrokerOutcome::TimedOut: Refuse(*c, RelayRefusal::BrokerTimedOut); break;
        }
    }
}

// Hosts are checked against the global and per-source waiting caps again, because counts may have
// changed while the broker was asked.
void RelayServer::Admit(Conn& c) {
    if (c.asked == RequestKind::Host) {
        // Only one connection may host a given desktop id at a time.
        if (m_desktops.count(c.desktop)) return Refuse(c, RelayRefusal::AlreadyHosted);
        if (m_waiting >= m_options.maxWaiting) return Refuse(c, RelayRefusal::Full);
        if (const auto it = m_sources.find(c.source);
            it != m_sources.end() && it->second.waiting >= m_options.maxWaitingPerSource)
            return Refuse(c, RelayRefusal::SourceWaiting);
        SetPhase(c, Phase::Waiting);
        c.host = true;
        // The desktop entry is released in Drop or DropPair, but only if it still names this id.
        m_desktops[c.desktop] = c.id;
        c.outbox = AcceptAnswer();
        SetDeadline(c, Clock::now() + m_options.waitTimeout);
        std::fprintf(stderr, "dsrelay: %s hosts desktop %lld\n", c.peer.c_str(), c.desktop);
        ServeWaiting(c);
        return;
    }
    const auto it = m_desktops.find(c.desktop);
    Conn* host = it == m_desktops.end() ? nullptr : Find(it->second);
    if (!host) return Refuse(c, RelayRefusal::NoSuchDesktop);
    if (host->phase != Phase::Waiting) return Refuse(c, RelayRefusal::AlreadyJoined);
    // m_paired counts both sides, so half of it is the number of pairs. With maxPairs 100, 200
    // paired connections refuse the next join.
    if (m_paired / 2 >= m_options.maxPairs) return Refuse(c, RelayRefusal::Full);
    // Pairing adds a paired connection at each side's address (two when both sides share one).
    const std::size_t added = host->source == c.source ? 2 : 1;
    for (const std::uint32_t source : {host->source, c.source}) {
        const auto load = m_sources.find(source);
        const std::size_t paired = load == m_sources.end() ? 0 : load->second.paired;
        if (paired + added > m_options.maxPairedPerSource) return Refuse(c, RelayRefusal::SourcePaired);
    }
    Pair(*host, c);
}

void RelayServer::Refuse(Conn& c, RelayRefusal why) {
    m_log.Note(c.peer, RefusalName(why));
    Linger(c, RefusalAnswer());
}

// The deadline is the shorter of kLingerTime and headTimeout, which is 2000 ms with the defaults.
void RelayServer::Linger(Conn& c, std::string answer) {
    SetPhase(c, Phase::Closing);
    Wipe(c.in);  // a refused head may still hold a token
    c.outbox = std::move(answer);
    SetDeadline(c, Clock::now() + std::min(kLingerTime, m_options.headTimeout));
    ServeClosing(c);
}

// Sends the answer, shuts the write side once, then reads and discards until EOF or error before
// dropping. EAGAIN returns to wait for the next event or the deadline.
void RelayServer::ServeClosing(Conn& c) {
    while (!c.outbox.empty()) {
        const ssize_t n = ::send(c.fd.Get(), c.outbox.data(), c.outbox.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (!WouldBlock(errno)) Drop(c.id, nullptr);
            return;
        }
        c.outbox.erase(0, static_cast<std::size_t>(n));
    }
    if (!c.shut) {
        ::shutdown(c.fd.Get(), SHUT_WR);
        c.shut = true;
    }
    // Closing with unread input would reset the connection and could destroy the answer.
    WipedChunk buf;
    for (;;) {
        const ssize_t n = ::recv(c.fd.Get(), buf.bytes.data(), buf.bytes.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && WouldBlock(errno)) return;
        if (n <= 0) {
            Drop(c.id, nullptr);
            return;
        }
    }
}

// What a client sends before its partner is there is kept (bounded) and delivered first;
// past the bound it is left to the kernel, which stops the sender.
void RelayServer::ServeEarlyBytes(Conn& c) {
    std::array<char, kReadChunk> buf;
    while (c.in.size() < kMaxEarlyBytes) {
        const ssize_t n = ::recv(c.fd.Get(), buf.data(), std::min(buf.size(), kMaxEarlyBytes - c.in.size()), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (!WouldBlock(errno)) Drop(c.id, "failed before pairing");
            return;
        }
        if (n == 0) {
            // The same reader serves both phases, so the log text depends on which one it is.
            Drop(c.id, c.phase == Phase::Waiting ? "host left before a viewer came" : "left before its admission");
            return;
        }
        c.in.append(buf.data(), static_cast<std::size_t>(n));
    }
}

// Sends the host its accept answer first, stopping on EAGAIN, then reads any early bytes.
void RelayServer::ServeWaiting(Conn& c) {
    while (!c.outbox.empty()) {
        const ssize_t n = ::send(c.fd.Get(), c.outbox.data(), c.outbox.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (WouldBlock(errno)) break;
            Drop(c.id, "host failed");
            return;
        }
        c.outbox.erase(0, static_cast<std::size_t>(n));
    }
    ServeEarlyBytes(c);
}

void RelayServer::Pair(Conn& host, Conn& viewer) {
    // Both sides move to Paired before anything is sent, so the counters already reflect the pair.
    SetPhase(host, Phase::Paired);
    SetPhase(viewer, Phase::Paired);
    host.partner = viewer.id;
    viewer.partner = host.id;
    // The viewer receives the accept answer and then whatever the host sent early. The host's
    // early bytes are appended after any unsent part of its own accept answer.
    viewer.outbox = AcceptAnswer() + host.in;
    host.in.clear();
    host.outbox += viewer.in;
    viewer.in.clear();
    const auto until = Clock::now() + m_options.idleTimeout;
    SetDeadline(host, until);
    SetDeadline(viewer, until);
    std::fprintf(stderr, "dsrelay: %s joins desktop %lld hosted by %s\n", viewer.peer.c_str(), host.desktop,
                 host.peer.c_str());
    // Pumping from the host side moves data in both directions.
    PumpPair(host);
}

void RelayServer::PumpPair(Conn& a) {
    Conn* b = Find(a.partner);
    if (!b) return Drop(a.id, nullptr);
    // The sum is compared after pumping, so the idle deadline is extended only when bytes actually
    // moved.
    const std::uint64_t before = a.out.Moved() + b->out.Moved();
    std::size_t budgetA = kPumpBudget, budgetB = kPumpBudget;
    // A side whose partner cannot take more is not read: the Pipe refills only once emptied.
    const PumpResult ra = a.out.Pump(a.fd.Get(), b->fd.Get(), b->outbox, budgetA);
    // After a failure the second direction is skipped, because the pair is about to be dropped.
    const PumpResult rb = ra == PumpResult::Failed ? ra : b->out.Pump(b->fd.Get(), a.fd.Get(), a.outbox, budgetB);
    if (ra == PumpResult::Failed || rb == PumpResult::Failed) return DropPair(a, "broken");
    // The pair ends only when both directions have finished.
    if (a.out.Finished() && b->out.Finished()) return DropPair(a, "closed");
    if (a.out.Moved() + b->out.Moved() != before) {
        const auto until = Clock::now() + m_options.idleTimeout;
        SetDeadline(a, until);
        SetDeadline(*b, until);
    }
    // Data left unread gets no new edge-triggered event, so the pair is queued for the loop's next
    // round.
    if (ra == PumpResult::OutOfBudget || rb == PumpResult::OutOfBudget) m_ready.insert(a.id);
}

void RelayServer::DropPair(Conn& a, const char* why) {
    // Works out which side is the host only for logging. The log line needs both sides, but the
    // cleanup below runs either way.
    Conn* host = a.host ? &a : Find(a.partner);
    Conn* viewer = a.host ? Find(a.partner) : &a;
    if (host && viewer) {
        std::fprintf(stderr, "dsrelay: desktop %lld pair %s (%llu bytes host to viewer, %llu back)\n", host->desktop, why,
                     static_cast<unsigned long long>(host->out.Moved()), static_cast<unsigned long long>(viewer->out.Moved()));
    }
    const long long desktop = a.desktop;
    const std::uint64_t ids[] = {a.id, a.partner};
    // The desktop is released only if it still maps to one of this pair's ids.
    if (const auto it = m_desktops.find(desktop); it != m_desktops.end() && (it->second == ids[0] || it->second == ids[1]))
        m_desktops.erase(it);
    for (const auto id : ids) {
        // Each side is uncounted before erasure; erasure destroys the Conn, whose destructor wipes
        // `in`.
        if (Conn* c = Find(id)) Count(*c, false);
        m_ready.erase(id);
        m_conns.erase(id);
    }
}

void RelayServer::Drop(std::uint64_t id, const char* why) {
    Conn* c = Find(id);
    if (!c) return;
    // A paired connection whose partner still exists takes the partner down with it.
    if (c->phase == Phase::Paired && Find(c->partner)) return DropPair(*c, why ? why : "closed");
    // Before admission anyone can cause these: throttled.
    if (why && c->phase == Phase::Waiting) std::fprintf(stderr, "dsrelay: %s %s\n", c->peer.c_str(), why);
    else if (why) m_log.Note(c->peer, why);
    // A waiting host frees its desktop id so another host may claim it.
    if (c->phase == Phase::Waiting) {
        if (const auto it = m_desktops.find(c->desktop); it != m_desktops.end() && it->second == id) m_desktops.erase(it);
    }
    Count(*c, false);
    m_ready.erase(id);
    m_conns.erase(id);
}

// Collects expired ids first, because Drop and DropPair erase from m_conns, which would break the
// loop over it. m_nextSweep is set before acting, since Refuse and Linger may lower it again.
void RelayServer::Sweep(Clock::time_point now) {
    std::vector<std::uint64_t> expired;
    auto next = Clock::time_point::max();
    for (const auto& [id, c] : m_conns) {
        if (c->deadline <= now) expired.push_back(id);
        else next = std::min(next, c->deadline);
    }
    m_nextSweep = next;
    for (const auto id : expired) {
        Conn* c = Find(id);
        if (!c) continue;  // its partner's expiry took it already
        switch (c->phase) {
            case Phase::Head: Drop(id, "sent no request in time"); break;
            // Refusing moves the connection to Closing, so a later broker verdict fails the phase
            // check in OnVerdicts and is ignored.
            case Phase::Authorizing: Refuse(*c, RelayRefusal::BrokerTimedOut); break;
            case Phase::Waiting: Drop(id, "host waited too long for a viewer"); break;
            case Phase::Paired: DropPair(*c, "idle"); break;
            case Phase::Closing: Drop(id, nullptr); break;
        }
    }
}
