/*
 * Runs one background thread that waits on a set of client processes and sets the named event once
 * for each process that ends. Start must come first: it creates the process watch and the thread.
 * Watch hands a new set over under m_lock and bumps m_offered. Loop takes the set whenever
 * m_accepted lags behind m_offered, then signals m_taken. Stop sets m_stop, wakes and joins the
 * thread, and resets the shared state so that Start can be called again.
 */
#include "dsclient/ClientWatch.h"

#include <algorithm>
#include <system_error>

ClientWatch::~ClientWatch() { Stop(); }

void ClientWatch::Stop() {
    if (!m_thread.joinable()) return;
    {
        std::lock_guard hold(m_lock);
        m_stop = true;
    }
    // The wake lets a thread blocked in Wait see m_stop at once instead of after up to kWaitSlice.
    m_watch->Wake();
    m_thread.join();
    std::lock_guard hold(m_lock);
    m_stop = false;
    m_next.clear();
    m_offeredIds.clear();
    // Every offer is marked taken, so a restarted thread does not treat the discarded set as a
    // pending one.
    m_accepted = m_offered;
}

bool ClientWatch::Start(platform::NamedEvent* ended) {
    // A second Start keeps the running thread and its event, and ignores ended.
    if (m_thread.joinable()) return true;
    m_watch = platform::ProcessWatch::Create();
    if (!m_watch || !ended) return false;
    m_ended = ended;
    try {
        m_thread = std::thread(&ClientWatch::Loop, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool ClientWatch::Watch(std::vector<platform::ProcessHandle> processes) {
    if (!m_thread.joinable() || processes.size() > kMaxWatched) return false;
    std::vector<pid_t> ids;
    for (const platform::ProcessHandle& p : processes) ids.push_back(p.Id());
    std::unique_lock hold(m_lock);
    // The new set drops a process when any earlier id is missing from it. For example, {10,11}
    // followed by {10,11,12} returns at once, while {10,11} followed by {10} waits for the thread.
    const bool dropsAny = std::any_of(m_offeredIds.begin(), m_offeredIds.end(), [&](pid_t id) {
        return std::find(ids.begin(), ids.end(), id) == ids.end();
    });
    m_offeredIds = std::move(ids);
    m_next = std::move(processes);
    // Offers are numbered, so the wait below ends once the thread has taken this offer or a later
    // one.
    const std::uint64_t offer = ++m_offered;
    m_watch->Wake();
    if (!dropsAny) return true;
    // The thread closes the handles it drops: waiting for it keeps no stale handle open after a
    // slot was released.
    return m_taken.wait_for(hold, kHandOverLimit, [&] { return m_accepted >= offer; });
}

void ClientWatch::Loop() {
    std::vector<platform::ProcessHandle> watched;
    std::vector<bool> reported;
    std::vector<const platform::ProcessHandle*> waited;
    for (;;) {
        {
            std::lock_guard hold(m_lock);
            if (m_stop) return;
            if (m_accepted != m_offered) {
                // Only the latest offer is taken, because each Watch overwrote m_next. Replacing
                // watched destroys the old handles on this thread, and every process of the new
                // set starts out unreported.
                watched = std::move(m_next);
                m_next.clear();
                reported.assign(watched.size(), false);
                m_accepted = m_offered;
                m_taken.notify_all();
            }
        }
        waited.clear();
        for (std::size_t i = 0; i < watched.size(); ++i)
            // A process that ended stays ended: it is reported once, not waited on again.
            if (!reported[i]) waited.push_back(&watched[i]);
        // Wait returns after kWaitSlice at most, or earlier on a wake or a process end, so a new
        // set or a stop is seen at the top of the loop. A failed wait ends the thread.
        const auto outcome = m_watch->Wait(waited, kWaitSlice);
        if (outcome == platform::ProcessWatch::Outcome::Failed) return;
        bool anyEnded = false;
        for (std::size_t i = 0; i < watched.size(); ++i) {
            if (!reported[i] && watched[i].HasEnded()) {
                reported[i] = true;
                anyEnded = true;
            }
        }
        // Several processes that end in one pass give a single Set.
        if (anyEnded) m_ended->Set();
    }
}
