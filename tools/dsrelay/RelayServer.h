#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "Pipe.h"
#include "RelayAnswer.h"
#include "RelayOptions.h"
#include "RequestLine.h"
#include "platform/UniqueFd.h"

// The relay: one thread, one epoll set, non-blocking sockets (edge-triggered). Each client
// sends one request head; hosts wait for the viewer of the same shared-desktop id, and a pair
// pipes bytes both ways until both sides have closed.
class RelayServer {
public:
    explicit RelayServer(RelayOptions options);
    bool Start();  // listens and writes the ready file
    int Port() const { return m_port; }
    void Run(int stopFd);  // until stopFd is readable

private:
    using Clock = std::chrono::steady_clock;
    enum class Phase { Head, Waiting, Paired, Closing };
    struct Conn {
        std::uint64_t id = 0;
        platform::UniqueFd fd;
        std::string peer;        // address for the log
        Phase phase = Phase::Head;
        std::string in;          // request head, then bytes received before pairing
        std::string outbox;      // bytes for this client ahead of its partner's stream
        long long desktop = -1;
        bool host = false;
        std::uint64_t partner = 0;
        Pipe out;                // this client to its partner
        bool shut = false;       // closing: the answer is out and our side is shut
        Clock::time_point deadline;
    };

    bool WriteReadyFile() const;
    void Accept();
    // Takes the listener out of the epoll set for a while (descriptors ran out), or back in.
    void PauseAccepting(bool pause);
    void OnEvent(std::uint64_t id);
    void ReadHead(Conn& c);
    void Dispatch(Conn& c, const RelayRequest& r);
    void Refuse(Conn& c, RelayRefusal why);
    void Linger(Conn& c, std::string answer);
    void ServeWaiting(Conn& c);
    void ServeClosing(Conn& c);
    void PumpPair(Conn& a);
    void Pair(Conn& host, Conn& viewer);
    void Drop(std::uint64_t id, const char* why);
    void DropPair(Conn& a, const char* why);
    void Sweep(Clock::time_point now);
    void SetDeadline(Conn& c, Clock::time_point when);
    Conn* Find(std::uint64_t id);

    RelayOptions m_options;
    platform::UniqueFd m_listen;
    platform::UniqueFd m_epoll;
    int m_port = -1;
    std::uint64_t m_nextId;
    std::unordered_map<std::uint64_t, std::unique_ptr<Conn>> m_conns;
    std::unordered_map<long long, std::uint64_t> m_desktops;  // shared-desktop id -> its host
    std::unordered_set<std::uint64_t> m_ready;                // pairs that ran out of budget
    std::size_t m_pending = 0, m_waiting = 0, m_pairs = 0;
    Clock::time_point m_nextSweep = Clock::time_point::max();
    Clock::time_point m_acceptResume = Clock::time_point::max();  // max: accepting
};
