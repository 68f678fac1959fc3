#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "AdmissionPool.h"
#include "Pipe.h"
#include "RelayAnswer.h"
#include "RelayOptions.h"
#include "RequestLine.h"
#include "ThrottledLog.h"
#include "platform/UniqueFd.h"

// The relay: one thread, one epoll set, non-blocking sockets (edge-triggered). Each client
// sends one request head; the broker (when there is one) admits it or not; hosts wait for the
// viewer of the same shared-desktop id, and a pair pipes bytes both ways until both sides
// have closed.
class RelayServer {
public:
    explicit RelayServer(RelayOptions options);
    bool Start();  // listens, starts the broker's workers and writes the ready file
    int Port() const { return m_port; }
    void Run(int stopFd);  // until stopFd is readable

private:
    using Clock = std::chrono::steady_clock;
    // Head, Authorizing and Closing count as pending: connections not (or no longer) admitted.
    enum class Phase { Head, Authorizing, Waiting, Paired, Closing };
    struct Conn {
        std::uint64_t id = 0;
        platform::UniqueFd fd;
        std::uint32_t source = 0;  // IPv4 address, network order: the per-source limits
        std::string peer;          // address for the log
        Phase phase = Phase::Head;
        std::string in;            // request head, then bytes received before pairing
        std::string outbox;        // bytes for this client ahead of its partner's stream
        RequestKind asked = RequestKind::Incomplete;  // Host or Join, once the head is read
        long long desktop = -1;
        bool host = false;
        std::uint64_t partner = 0;
        Pipe out;                  // this client to its partner
        bool shut = false;         // closing: the answer is out and our side is shut
        Clock::time_point deadline;
        ~Conn();                   // wipes what is left of the request head
    };
    struct SourceLoad {
        std::size_t pending = 0, waiting = 0, paired = 0;
    };

    bool WriteReadyFile() const;
    void Accept();
    // The reason a new connection from source is turned away at once, or none.
    std::optional<RelayRefusal> Admission(std::uint32_t source);
    // Writes the refusal without waiting and closes: for clients not worth a connection slot.
    void RefuseAtOnce(platform::UniqueFd fd, const std::string& peer, RelayRefusal why);
    // Takes the listener out of the epoll set for a while (descriptors ran out), or back in.
    void PauseAccepting(bool pause);
    void OnEvent(std::uint64_t id);
    void ReadHead(Conn& c);
    void Dispatch(Conn& c, RelayRequest& r);
    void OnVerdicts();
    void Admit(Conn& c);
    void Refuse(Conn& c, RelayRefusal why);
    void Linger(Conn& c, std::string answer);
    void ServeEarlyBytes(Conn& c);
    void ServeWaiting(Conn& c);
    void ServeClosing(Conn& c);
    void PumpPair(Conn& a);
    void Pair(Conn& host, Conn& viewer);
    void Drop(std::uint64_t id, const char* why);
    void DropPair(Conn& a, const char* why);
    void Sweep(Clock::time_point now);
    void SetDeadline(Conn& c, Clock::time_point when);
    // Phase changes keep the counts (overall and per source) in one place.
    void SetPhase(Conn& c, Phase phase);
    void Count(const Conn& c, bool add);
    Conn* Find(std::uint64_t id);

    RelayOptions m_options;
    platform::UniqueFd m_listen;
    platform::UniqueFd m_epoll;
    std::unique_ptr<AdmissionPool> m_broker;  // none: --open
    int m_port = -1;
    std::uint64_t m_nextId;
    std::unordered_map<std::uint64_t, std::unique_ptr<Conn>> m_conns;
    std::unordered_map<long long, std::uint64_t> m_desktops;  // shared-desktop id -> its host
    std::unordered_map<std::uint32_t, SourceLoad> m_sources;  // addresses with clients at the relay
    std::unordered_set<std::uint64_t> m_ready;                // pairs that ran out of budget
    std::size_t m_pending = 0, m_waiting = 0, m_paired = 0;   // m_paired counts both sides
    ThrottledLog m_log;  // what strangers can cause
    std::minstd_rand m_random;
    Clock::time_point m_nextSweep = Clock::time_point::max();
    Clock::time_point m_acceptResume = Clock::time_point::max();  // max: accepting
};
