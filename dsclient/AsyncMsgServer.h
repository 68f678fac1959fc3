#pragma once

// A message server: a listener that waits for requests in a shared record and answers them
// one at a time. The operations keep the order in which the channel's servers list them.
class AsyncMsgServer {
public:
    // What WaitForRequest reports.
    static constexpr int kRequestSignalled = 0;
    static constexpr int kTerminateSignalled = 1;
    static constexpr int kWatchSignalled = 2;
    static constexpr int kWaitFailed = -1;

    virtual ~AsyncMsgServer() = default;

    // Ends the listener.
    virtual bool Terminate() = 0;
    // Answers the request that stands in the record.
    virtual void ProcessRequest() = 0;
    // Creates and maps the channel.
    virtual bool Init() = 0;
    virtual void Uninit() = 0;
    virtual bool Reserved1() = 0;
    // Blocks until a request or the end; one of the k... values above.
    virtual int WaitForRequest() = 0;
    virtual bool Reserved2() = 0;
    // Tells the client that the answer stands.
    virtual bool SignalDone() = 0;

protected:
    AsyncMsgServer() = default;
    AsyncMsgServer(const AsyncMsgServer&) = delete;
    AsyncMsgServer& operator=(const AsyncMsgServer&) = delete;
};
