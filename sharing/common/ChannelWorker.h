#pragma once

#include <QMetaObject>
#include <QObject>
#include <atomic>
#include <functional>
#include <thread>
#include <utility>

#include "platform/UniqueFd.h"

namespace sharing {

// Runs one job at a time off the GUI thread: the channel's requests and the serving of a
// desktop block for long. A job ends early once the stop eventfd it is given turns readable;
// it reports back with Post.
class ChannelWorker {
public:
    using Job = std::function<void(int stopFd)>;

    ChannelWorker();
    // Stops the job and waits for it: every step it takes is bounded.
    ~ChannelWorker();
    ChannelWorker(const ChannelWorker&) = delete;
    ChannelWorker& operator=(const ChannelWorker&) = delete;

    // False while a job runs, or when the stop eventfd could not be made.
    bool Start(Job job);
    void Stop();
    bool Running() const { return m_running; }
    // Waits for the job to return.
    void Join();

private:
    platform::UniqueFd m_stop;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
};

// Runs call on receiver's thread (the GUI's), later; dropped when receiver is gone by then.
template <typename Call>
void Post(QObject* receiver, Call&& call) {
    QMetaObject::invokeMethod(receiver, std::forward<Call>(call), Qt::QueuedConnection);
}

}  // namespace sharing
