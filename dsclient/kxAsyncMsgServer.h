#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "dsclient/AsyncMsgServer.h"
#include "dsclient/MsgChannelData.h"

// The message server on named shared memory, events and a mutex. Used on its own it answers
// every request with an echo (status 200, "<request>-done"), which is what channel clients and
// benchmarks are measured against.
class kxAsyncMsgServer : public AsyncMsgServer {
public:
    // How long the listener pauses before waiting again when a wait failed (for instance
    // because the channel could not be created), so that it never spins.
    static constexpr std::chrono::milliseconds kFailedWaitPause{100};

    kxAsyncMsgServer() = default;

    // Names the channel after appName and runs Init; the result is also kept as the
    // initialised flag.
    bool Open(std::string_view appName);

    bool Terminate() override;
    void ProcessRequest() override;
    bool Init() override;
    void Uninit() override;
    bool Reserved1() override { return true; }
    int WaitForRequest() override;
    bool Reserved2() override { return true; }
    bool SignalDone() override;

    // The listener loop: answers requests until the terminate event comes, then returns 0.
    // The argument is not used.
    virtual int Run(int unused);
    bool IsInitialized() const { return m_bInitialized; }
    // The process that sent the request being answered, as the record named it when the
    // request was taken; 0 outside a request.
    pid_t RequestPid() const { return m_requestPid; }

    MsgChannelData& MsgData() { return m_msgData; }
    // The mapped record, or null when it could not be created.
    dschannel::MessageRecord* Record() const { return m_msgData.Record(); }

protected:
    void SetInitialized(bool flag) { m_bInitialized = flag; }
    // A third event for the listener to wait on, after the send and terminate events; each
    // signal of it runs OnWatchEvent on the listener thread.
    void SetWatchEvent(platform::NamedEvent* event) { m_watchEvent = event; }
    virtual void OnWatchEvent() {}
    // Work the answer need not wait for, run on the listener thread once the client was told.
    virtual void AfterAnswer() {}
    // The request text as the client left it, never more than the field's text length even
    // when the client wrote no terminator; its sender and number are kept for the answer. The
    // field is wiped once read: every process of the user can map the record, and a request
    // may carry a password.
    std::string TakeRequest();
    // Writes text (cut to the field's text length) and its terminator into the response.
    // Returns the length written.
    std::size_t WriteResponse(std::string_view text);
    void WriteStatus(int status);

private:
    // After a failed wait: true when the terminate event came during the pause.
    bool PauseAfterFailedWait();

    MsgChannelData m_msgData;
    // Send event first, terminate event second; empty until Init succeeded.
    std::array<platform::NamedEvent*, 2> m_waitList{};
    platform::NamedEvent* m_watchEvent = nullptr;
    bool m_bInitialized = false;
    pid_t m_requestPid = 0;
    std::uint32_t m_requestNumber = 0;
    bool m_bWaitFailureLogged = false;
};
