#pragma once

// Everything a peer test needs to run real programs on 127.0.0.1 (see also PEERS.md):
//   peers::FreePort, peers::TempDir, peers::Process        (PeerProcess.h)
//   peers::TestPki::Make()                                 (TestPki.h)
//   peers::Broker::Start({...})                            (BrokerPeer.h; plain, or TLS with a PKI)
//   peers::StartSquid, StartMicrosocks, StartDante, StartTinyproxy, StartSServer, StartNginxTls
// Every starter returns an RAII handle (null after printing why on failure): the peer is
// ready (its own pid listens on Port()) and is stopped by pid when the handle goes.
#include <grp.h>
#include <pwd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/peer/BrokerPeer.h"
#include "tests/peer/PeerProcess.h"
#include "tests/peer/TestPki.h"

namespace peers {

// User name and password of a peer that asks for credentials.
struct Credentials {
    std::string user = "alice";
    std::string password = "s3cret";
};

// A started third-party peer in its own temporary folder.
class Peer {
public:
    ~Peer() {
        m_proc.Stop();
        if (m_afterStop) m_afterStop();
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    int Port() const { return m_port; }
    pid_t Pid() const { return m_proc.Pid(); }
    const fs::path& Dir() const { return m_dir->Path(); }
    fs::path LogPath() const { return Dir() / "peer.log"; }
    std::string LogText() const { return ReadText(LogPath()); }
    Process& Proc() { return m_proc; }

    // Builds the peer's files for a port (config etc.) and returns its command; started on a
    // fresh port again when another process took the port first.
    using Prepare = std::function<std::optional<std::vector<std::string>>(const fs::path& dir, int port)>;
    static std::unique_ptr<Peer> Launch(const char* what, const Prepare& prepare,
                                        const std::vector<std::string>& env = {},
                                        std::function<void(int port)> afterStop = {}) {
        constexpr int kAttempts = 3;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            auto peer = std::unique_ptr<Peer>(new Peer());
            if (!peer->m_dir->Valid()) return nullptr;
            peer->m_port = FreePort();
            const auto argv = prepare(peer->Dir(), peer->m_port);
            if (!argv) {
                std::fprintf(stderr, "peers: cannot prepare %s\n", what);
                return nullptr;
            }
            auto proc = Process::Start(*argv, peer->LogPath(), env);
            if (!proc) return nullptr;
            peer->m_proc = std::move(*proc);
            if (afterStop) {
                const int port = peer->m_port;
                peer->m_afterStop = [afterStop, port] { afterStop(port); };
            }
            if (peer->m_proc.WaitListening(peer->m_port)) return peer;
            std::fprintf(stderr, "peers: %s not ready on port %d (attempt %d):\n%s\n", what, peer->m_port, attempt + 1,
                         Tail(peer->LogPath()).c_str());
        }
        return nullptr;
    }

private:
    Peer() : m_dir(std::make_unique<TempDir>("vqpeer-")) {}

    std::unique_ptr<TempDir> m_dir;  // declared first: removed after the peer has stopped
    Process m_proc;
    int m_port = -1;
    std::function<void()> m_afterStop;
};

namespace detail {

inline bool RunningAsRoot() { return ::geteuid() == 0; }

// Gives a folder to the account a root-started peer switches to (squid: "proxy").
inline bool GiveTo(const fs::path& dir, const char* account) {
    const passwd* pw = ::getpwnam(account);
    if (!pw) return false;
    std::error_code ec;
    bool ok = ::chown(dir.c_str(), pw->pw_uid, pw->pw_gid) == 0;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec))
        ok = ::chown(e.path().c_str(), pw->pw_uid, pw->pw_gid) == 0 && ok;
    return ok;
}

// A password hash that squid's basic_ncsa_auth and dante's crypt() both accept.
inline std::optional<std::string> PasswordHash(const fs::path& dir, const std::string& flag, const std::string& password) {
    const fs::path out = dir / "hash.out";
    if (RunCommand({"openssl", "passwd", flag, password}, out) != 0) return std::nullopt;
    std::string hash = ReadText(out);
    fs::remove(out);
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
    return hash;
}

}  // namespace detail

// squid in the foreground, memory-only, nothing cached: open to localhost, or with Basic auth.
// CONNECT is allowed to every port. Stops in about 2 s.
inline std::unique_ptr<Peer> StartSquid(std::optional<Credentials> auth = std::nullopt) {
    auto prepare = [auth](const fs::path& dir, int port) -> std::optional<std::vector<std::string>> {
        std::string conf = "http_port 127.0.0.1:" + std::to_string(port) +
                           "\nvisible_hostname localhost\n"
                           "pid_filename " + (dir / "squid.pid").string() + "\n"
                           "cache_log " + (dir / "cache.log").string() + "\n"
                           "access_log stdio:" + (dir / "access.log").string() + "\n"
                           "coredump_dir " + dir.string() + "\n"
                           "cache deny all\nshutdown_lifetime 0 seconds\npinger_enable off\n"
                           "dns_nameservers 127.0.0.1\n";
        if (auth) {
            const auto hash = detail::PasswordHash(dir, "-apr1", auth->password);
            if (!hash || !WriteText(dir / "htpasswd", auth->user + ":" + *hash + "\n")) return std::nullopt;
            conf += "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + (dir / "htpasswd").string() +
                    "\nauth_param basic children 1 startup=1 idle=1\nauth_param basic realm squid-test\n"
                    "acl authed proxy_auth REQUIRED\nhttp_access deny !authed\n";
        }
        conf += "http_access allow localhost\nhttp_access deny all\n";
        if (!WriteText(dir / "squid.conf", conf)) return std::nullopt;
        // Started by root, squid runs as "proxy" and must own its folder.
        if (detail::RunningAsRoot() && !detail::GiveTo(dir, "proxy")) return std::nullopt;
        return std::vector<std::string>{"squid", "-N", "-n", "sq" + std::to_string(port), "-f",
                                        (dir / "squid.conf").string()};
    };
    // A squid that had to be killed leaves its shared-memory segments behind.
    auto sweep = [](int port) {
        const std::string prefix = "sq" + std::to_string(port) + "-";
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/dev/shm", ec))
            if (e.path().filename().string().starts_with(prefix)) fs::remove(e.path(), ec);
    };
    return Peer::Launch("squid", prepare, {}, sweep);
}

// microsocks: SOCKS 5 without authentication, or RFC 1929 user/password with -u/-P.
inline std::unique_ptr<Peer> StartMicrosocks(std::optional<Credentials> auth = std::nullopt) {
    return Peer::Launch("microsocks", [auth](const fs::path&, int port) -> std::optional<std::vector<std::string>> {
        std::vector<std::string> argv{"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)};
        if (auth) argv.insert(argv.end(), {"-u", auth->user, "-P", auth->password});
        return argv;
    });
}

// dante (danted): SOCKS 5, CONNECT only; with credentials the "username" method, its account
// given through nss_wrapper files in the peer's folder (no system account needed).
inline std::unique_ptr<Peer> StartDante(std::optional<Credentials> auth = std::nullopt) {
    auto prepare = [auth](const fs::path& dir, int port) -> std::optional<std::vector<std::string>> {
        std::string conf = "logoutput: stderr\ninternal: 127.0.0.1 port = " + std::to_string(port) +
                           "\nexternal: 127.0.0.1\nclientmethod: none\n";
        conf += auth ? "socksmethod: username\n" : "socksmethod: none\n";
        conf += "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
                "socks pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n  command: connect\n  log: error connect\n}\n";
        if (auth) {
            const auto hash = detail::PasswordHash(dir, "-6", auth->password);
            if (!hash) return std::nullopt;
            WriteText(dir / "passwd", auth->user + ":x:60001:60001::/nonexistent:/usr/sbin/nologin\n");
            WriteText(dir / "group", auth->user + ":x:60001:\n");
            WriteText(dir / "shadow", auth->user + ":" + *hash + ":::::::\n");
        }
        if (!WriteText(dir / "danted.conf", conf)) return std::nullopt;
        std::vector<std::string> argv{"danted", "-f", (dir / "danted.conf").string(), "-p",
                                      (dir / "danted.pid").string()};
        if (auth) {
            // env execs danted in the same pid, so the listener check still holds.
            argv.insert(argv.begin(), {"env", "LD_PRELOAD=libnss_wrapper.so",
                                       "NSS_WRAPPER_PASSWD=" + (dir / "passwd").string(),
                                       "NSS_WRAPPER_GROUP=" + (dir / "group").string(),
                                       "NSS_WRAPPER_SHADOW=" + (dir / "shadow").string()});
        }
        return argv;
    };
    return Peer::Launch("danted", prepare);
}

// tinyproxy: an HTTP proxy that answers wrong credentials with 401 (not 407). CONNECT is
// allowed to every port unless connectPorts names some.
inline std::unique_ptr<Peer> StartTinyproxy(std::optional<Credentials> auth = std::nullopt,
                                            std::vector<int> connectPorts = {}) {
    return Peer::Launch("tinyproxy", [auth, connectPorts](const fs::path& dir,
                                                          int port) -> std::optional<std::vector<std::string>> {
        std::string conf = "Port " + std::to_string(port) +
                           "\nListen 127.0.0.1\nTimeout 30\nMaxClients 50\nLogLevel Info\n"
                           "PidFile \"" + (dir / "tinyproxy.pid").string() + "\"\n"
                           "Allow 127.0.0.1\nViaProxyName \"localhost\"\n";
        if (auth) conf += "BasicAuth " + auth->user + " " + auth->password + "\n";
        for (int p : connectPorts) conf += "ConnectPort " + std::to_string(p) + "\n";
        if (!WriteText(dir / "tinyproxy.conf", conf)) return std::nullopt;
        return std::vector<std::string>{"tinyproxy", "-d", "-c", (dir / "tinyproxy.conf").string()};
    });
}

// openssl s_server with a certificate of the test PKI, answering every GET with a status page
// ("-www"; extraArgs may replace it, e.g. {"-tls1_2"}). One connection at a time.
inline std::unique_ptr<Peer> StartSServer(const TestPki& pki, const std::string& certName = "server",
                                          std::vector<std::string> extraArgs = {"-www"}) {
    return Peer::Launch("openssl s_server", [&pki, certName, extraArgs](const fs::path&,
                                                                        int port) -> std::optional<std::vector<std::string>> {
        std::vector<std::string> argv{"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                      "-cert", pki.Cert(certName).string(), "-key", pki.Key(certName).string(),
                                      "-quiet"};
        argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
        return argv;
    });
}

// nginx serving "hello from nginx", over TLS (TLS 1.2 and 1.3) with a certificate of the test
// PKI when pki is given, else in plain HTTP; many connections at once (s_server takes one at a time).
inline std::unique_ptr<Peer> StartNginx(const TestPki* pki, const std::string& certName = "server") {
    return Peer::Launch("nginx", [pki, certName](const fs::path& dir, int port) -> std::optional<std::vector<std::string>> {
        std::error_code ec;
        fs::create_directories(dir / "www", ec);
        fs::create_directories(dir / "tmp", ec);  // nginx makes only the last part of each temp path
        if (ec || !WriteText(dir / "www" / "index.html", "hello from nginx\n")) return std::nullopt;
        const std::string d = dir.string();
        const std::string tls = pki ? " ssl;\n    ssl_certificate " + pki->Cert(certName).string() +
                                          ";\n    ssl_certificate_key " + pki->Key(certName).string() +
                                          ";\n    ssl_protocols TLSv1.2 TLSv1.3;\n"
                                    : ";\n";
        const std::string conf =
            "worker_processes 1;\ndaemon off;\npid " + d + "/nginx.pid;\nerror_log " + d + "/error.log warn;\n"
            "events { worker_connections 128; }\nhttp {\n  access_log " + d + "/access.log;\n"
            "  client_body_temp_path " + d + "/tmp/body;\n  proxy_temp_path " + d + "/tmp/proxy;\n"
            "  fastcgi_temp_path " + d + "/tmp/fastcgi;\n  uwsgi_temp_path " + d + "/tmp/uwsgi;\n"
            "  scgi_temp_path " + d + "/tmp/scgi;\n  default_type text/plain;\n  server {\n"
            "    listen 127.0.0.1:" + std::to_string(port) + tls + "    server_name localhost;\n    root " + d +
            "/www;\n  }\n}\n";
        if (!WriteText(dir / "nginx.conf", conf)) return std::nullopt;
        return std::vector<std::string>{"nginx", "-e", "stderr", "-p", d, "-c", (dir / "nginx.conf").string()};
    });
}

inline std::unique_ptr<Peer> StartNginxTls(const TestPki& pki, const std::string& certName = "server") {
    return StartNginx(&pki, certName);
}

}  // namespace peers
