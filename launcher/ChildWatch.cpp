#include "launcher/ChildWatch.h"

#include <QSocketNotifier>
#include <algorithm>

namespace launcher {

struct ChildWatch::Entry {
    platform::StartedProgram program;
    std::unique_ptr<QSocketNotifier> notifier;
    Ended ended;
};

ChildWatch::ChildWatch(QObject* parent) : QObject(parent) {}

// Programs still running are left to the platform's reaping of later starts.
ChildWatch::~ChildWatch() = default;

void ChildWatch::Follow(platform::StartedProgram program, Ended ended) {
    // Without an end handle (an old kernel) the program is reaped by a later start instead.
    if (program.ExitFd() < 0) return;
    auto entry = std::make_unique<Entry>(Entry {std::move(program), nullptr, std::move(ended)});
    entry->notifier = std::make_unique<QSocketNotifier>(entry->program.ExitFd(), QSocketNotifier::Read);
    Entry* raw = entry.get();
    connect(entry->notifier.get(), &QSocketNotifier::activated, this, [this, raw] { Check(raw); });
    m_entries.push_back(std::move(entry));
}

void ChildWatch::Check(Entry* entry) {
    const auto status = entry->program.Reap();
    if (!status) return;
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [entry](const auto& e) { return e.get() == entry; });
    if (it == m_entries.end()) return;
    std::unique_ptr<Entry> done = std::move(*it);
    m_entries.erase(it);
    // Its own signal is being delivered: the notifier goes once the event loop is back.
    done->notifier->setEnabled(false);
    done->notifier.release()->deleteLater();
    // Last, as it may show a message and run a nested event loop.
    if (done->ended && *status >= 0) done->ended(*status);
}

}  // namespace launcher
