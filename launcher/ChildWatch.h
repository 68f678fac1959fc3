#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <vector>

#include "platform/StartProgram.h"

class QSocketNotifier;

namespace launcher {

// Follows started programs from the event loop until they end, so that none stays a zombie
// and a starter that asked learns how its program ended, without the window ever waiting.
class ChildWatch : public QObject {
    Q_OBJECT
public:
    // Gets the program's wait status.
    using Ended = std::function<void(int waitStatus)>;

    explicit ChildWatch(QObject* parent = nullptr);
    ~ChildWatch() override;

    // Takes the program over; `ended`, when given, runs on this object's thread once it ended.
    void Follow(platform::StartedProgram program, Ended ended = {});
    // Programs followed that have not ended yet.
    std::size_t Running() const { return m_entries.size(); }

private:
    struct Entry;
    void Check(Entry* entry);

    std::vector<std::unique_ptr<Entry>> m_entries;
};

}  // namespace launcher
