#pragma once

// The broker simulator (pyrn-broker) as a peer: started on ports it picks itself, told what to
// answer through its answers folder, and read back through its request log.
#include <poll.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/peer/PeerProcess.h"
#include "tests/peer/TestPki.h"

#ifndef VQ_PYRN_BROKER
#error "VQ_PYRN_BROKER must name the pyrn-broker program"
#endif

namespace peers {

// One request as the broker recorded it.
struct BrokerRequest {
    int number = 0;
    bool tls = false;
    std::string line, method, target, path, page, query;
    std::vector<std::string> headers;  // "Name: value", in order
    long long bodyBytes = -1;          // -1: no body announced
    bool bodyComplete = true;

    std::optional<std::string> Header(std::string_view name) const {
        for (const auto& h : headers)
            if (h.size() > name.size() && h.compare(0, name.size(), name) == 0 && h[name.size()] == ':')
                return h.substr(std::min(h.size(), name.size() + 2));
        return std::nullopt;
    }
    // A query value as sent (not decoded), or none.
    std::optional<std::string> Param(std::string_view name) const {
        std::string_view q = query;
        while (!q.empty()) {
            const auto amp = q.find('&');
            const auto item = q.substr(0, amp);
            const auto eq = item.find('=');
            if (item.substr(0, eq) == name) return std::string(eq == std::string_view::npos ? "" : item.substr(eq + 1));
            if (amp == std::string_view::npos) break;
            q.remove_prefix(amp + 1);
        }
        return std::nullopt;
    }
};

// How to start the broker, e.g. BrokerSetup().Tls(*pki).Answer("CheckConnection=close").
struct BrokerSetup {
    const TestPki* pki = nullptr;        // given: a TLS listener too, with the certificate below
    std::string certName = "server";
    std::vector<std::string> answers;    // "--answer Name=TEXT" entries
    bool storeBodies = true;             // false: no heads/ and uploads/ files (benchmarks)
    std::vector<std::string> extraArgs;  // further command-line arguments, as given

    BrokerSetup& Tls(const TestPki& p, std::string cert = "server") {
        pki = &p;
        certName = std::move(cert);
        return *this;
    }
    BrokerSetup& Answer(std::string nameEqualsText) {
        answers.push_back(std::move(nameEqualsText));
        return *this;
    }
    BrokerSetup& Extra(std::vector<std::string> args) {
        extraArgs.insert(extraArgs.end(), args.begin(), args.end());
        return *this;
    }
    BrokerSetup& NoStore() {
        storeBodies = false;
        return *this;
    }
};

class Broker {
public:
    static std::unique_ptr<Broker> Start(const BrokerSetup& setup = {}) {
        auto b = std::unique_ptr<Broker>(new Broker());
        if (!b->m_dir.Valid()) return nullptr;
        const fs::path ready = b->Dir() / "ready";
        std::vector<std::string> argv{VQ_PYRN_BROKER, "--port", "0", "--dir", b->Dir().string(), "--ready-file",
                                      ready.string()};
        if (setup.pki) {
            argv.insert(argv.end(), {"--tls-port", "0", "--cert", setup.pki->Cert(setup.certName).string(), "--key",
                                     setup.pki->Key(setup.certName).string()});
        }
        for (const auto& a : setup.answers) argv.insert(argv.end(), {"--answer", a});
        if (!setup.storeBodies) argv.emplace_back("--no-store");
        argv.insert(argv.end(), setup.extraArgs.begin(), setup.extraArgs.end());
        auto proc = Process::Start(argv, b->LogPath());
        if (!proc) return nullptr;
        b->m_proc = std::move(*proc);
        // The ready file is written once both listeners are open; then check they are its own.
        const auto end = std::chrono::steady_clock::now() + kReadyLimit;
        while (!fs::exists(ready)) {
            if (!b->m_proc.Alive() || std::chrono::steady_clock::now() >= end) {
                std::fprintf(stderr, "peers: pyrn-broker did not start:\n%s\n", Tail(b->LogPath()).c_str());
                return nullptr;
            }
            std::this_thread::sleep_for(kPollStep);
        }
        const std::string text = ReadText(ready);
        b->m_port = ValueOf(text, "port=");
        b->m_tlsPort = ValueOf(text, "tls_port=");
        if (b->m_port <= 0 || !PidListensOn(b->m_proc.Pid(), b->m_port) ||
            (setup.pki && (b->m_tlsPort <= 0 || !PidListensOn(b->m_proc.Pid(), b->m_tlsPort)))) {
            std::fprintf(stderr, "peers: pyrn-broker not listening:\n%s\n", Tail(b->LogPath()).c_str());
            return nullptr;
        }
        return b;
    }

    int Port() const { return m_port; }
    int TlsPort() const { return m_tlsPort; }
    pid_t Pid() const { return m_proc.Pid(); }
    const fs::path& Dir() const { return m_dir.Path(); }
    fs::path LogPath() const { return Dir() / "broker.log"; }
    Process& Proc() { return m_proc; }

    // From now on page Name answers with text: a broker answer body, a raw answer starting
    // with "HTTP/", or "close" / "hang".
    bool SetAnswer(const std::string& page, const std::string& text) {
        const fs::path tmp = Dir() / "answers" / (page + ".tmp");
        if (!WriteText(tmp, text)) return false;
        std::error_code ec;
        fs::rename(tmp, Dir() / "answers" / (page + ".jsp"), ec);
        return !ec;
    }
    void ClearAnswer(const std::string& page) {
        std::error_code ec;
        fs::remove(Dir() / "answers" / (page + ".jsp"), ec);
    }

    // Every request recorded so far, in arrival order.
    std::vector<BrokerRequest> Requests() const {
        std::vector<BrokerRequest> all;
        std::ifstream in(Dir() / "requests.log", std::ios::binary);
        std::string line;
        BrokerRequest r;
        while (std::getline(in, line)) {
            const auto sp = line.find(' ');
            const std::string key = line.substr(0, sp);
            const std::string value = sp == std::string::npos ? "" : line.substr(sp + 1);
            if (key == "request") {
                r = BrokerRequest();
                r.number = std::atoi(value.c_str());
            }
            else if (key == "tls") r.tls = value == "1";
            else if (key == "line") r.line = value;
            else if (key == "method") r.method = value;
            else if (key == "target") r.target = value;
            else if (key == "path") r.path = value;
            else if (key == "page") r.page = value;
            else if (key == "query") r.query = value;
            else if (key == "header") r.headers.push_back(value);
            else if (key == "body") {
                r.bodyBytes = std::atoll(value.c_str());
                r.bodyComplete = value.find("complete") != std::string::npos && value.find("partial") == std::string::npos;
            } else if (key == "end") all.push_back(r);
        }
        return all;
    }
    // Requests for one page, in arrival order.
    std::vector<BrokerRequest> RequestsFor(std::string_view page) const {
        std::vector<BrokerRequest> out;
        for (auto& r : Requests())
            if (r.page == page) out.push_back(std::move(r));
        return out;
    }
    // Waits until at least count requests are recorded; false when limit passed first.
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds limit = kReadyLimit) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (Requests().size() < count) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(kPollStep);
        }
        return true;
    }
    // The head of request n byte for byte (line ends as sent), and its body.
    std::string Head(int n) const { return ReadText(Dir() / "heads" / (std::to_string(n) + ".head")); }
    std::string Body(int n) const { return ReadText(Dir() / "uploads" / (std::to_string(n) + ".body")); }
    fs::path BodyPath(int n) const { return Dir() / "uploads" / (std::to_string(n) + ".body"); }

    // The body of the plain HTTP answer to "GET /pyrn/<pageAndQuery>", or "(no answer)".
    std::string PageBody(const std::string& pageAndQuery, int limitMs = 10'000) const {
        const std::string all = Exchange("GET /pyrn/" + pageAndQuery + " HTTP/1.0\n\n", limitMs);
        const auto body = all.find("\r\n\r\n");
        return body == std::string::npos ? "(no answer)" : all.substr(body + 4);
    }
    // The whole plain HTTP answer to request, once the broker closed; "(no answer)" otherwise.
    std::string Exchange(const std::string& request, int limitMs = 10'000) const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return "(no answer)";
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(m_port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string all;
        bool ended = false;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buf[4096];
            for (;;) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, limitMs) != 1) break;
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    ended = true;
                    break;
                }
                all.append(buf, static_cast<std::size_t>(n));
            }
        }
        ::close(fd);
        return ended ? all : "(no answer)";
    }

private:
    Broker() : m_dir("vqbroker-") {}
    static int ValueOf(const std::string& text, const std::string& key) {
        const auto pos = text.find(key);
        return pos == std::string::npos ? -1 : std::atoi(text.c_str() + pos + key.size());
    }

    TempDir m_dir;  // outlives m_proc: destroyed after the broker has stopped
    Process m_proc;
    int m_port = -1;
    int m_tlsPort = -1;
};

// The shareddesktopsid of a broker answer ("" without one); sids are random, so tests read them back.
inline std::string SidOf(const std::string& answer) {
    constexpr std::string_view kKey = "shareddesktopsid=";
    const auto at = answer.find(kKey);
    if (at == std::string::npos) return {};
    const auto from = at + kKey.size();
    return answer.substr(from, answer.find_first_not_of("0123456789", from) - from);
}

}  // namespace peers
