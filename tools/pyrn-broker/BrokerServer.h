#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AnswerBook.h"
#include "RequestRecorder.h"
#include "SessionPages.h"
#include "SharePaths.h"
#include "SharingPages.h"
#include "platform/UniqueFd.h"

struct BrokerOptions {
    int port = 0;      // 0: the system picks
    int tlsPort = -1;  // -1: no TLS listener
    std::string certFile;
    std::string keyFile;
    std::filesystem::path dir = ".";
    std::filesystem::path readyFile;
    bool storeBodies = true;
    std::vector<std::string> answers;  // "Name=TEXT"
    std::vector<std::string> users;    // "name:password[:Full Name]"
    std::vector<std::string> userFiles;
    SharingOptions sharing;
    // How long a viewer told a desktop's sid may join it through the relay.
    std::chrono::seconds grantWindow = GrantBook::kWindow;
};

class Connection;

// The broker simulator: HTTP and TLS listeners on 127.0.0.1, one thread per connection.
class BrokerServer {
public:
    explicit BrokerServer(BrokerOptions options);
    ~BrokerServer();
    BrokerServer(const BrokerServer&) = delete;
    BrokerServer& operator=(const BrokerServer&) = delete;

    // Listens, writes the ready file; false with a message on stderr.
    bool Start();
    // Serves until stopFd becomes readable, then waits for every connection thread.
    void Run(int stopFd);

    int Port() const { return m_port; }
    int TlsPort() const { return m_tlsPort; }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    bool Listen(int wanted, platform::UniqueFd& fd, int& chosen);
    bool MakeTlsContext();
    bool WriteReadyFile() const;
    void Serve(platform::UniqueFd fd, bool tls, int stopFd);
    void Handle(Connection& conn);
    void ReapFinished(bool all);

    BrokerOptions m_options;
    AnswerBook m_answers;
    RequestRecorder m_recorder;
    SessionPages m_sessions;
    SharingPages m_sharing;
    platform::UniqueFd m_listen;
    platform::UniqueFd m_tlsListen;
    int m_port = 0;
    int m_tlsPort = -1;
    SSL_CTX* m_tlsContext = nullptr;
    std::list<Worker> m_workers;
};
