/*
 * Holds a module's file name, its second text and a use count floored at zero. A counter shared by
 * all entries, raised by the constructor and lowered by the destructor, gives the number of live
 * entries.
 */
#include "runtime/VqModuleEntry.h"

#include <atomic>

namespace {
std::atomic<int> g_liveEntries{0};
}

VqModuleEntry::VqModuleEntry(std::string fileName, std::string second)
    : m_szFileName(std::move(fileName)), m_szSecond(std::move(second)) {
    ++g_liveEntries;
}

VqModuleEntry::~VqModuleEntry() { --g_liveEntries; }

std::int32_t VqModuleEntry::ChangeUseCount(bool up) {
    if (up) return ++m_nUseCount;
    if (m_nUseCount <= 0) {
        m_nUseCount = 0;
        return -1;
    }
    return --m_nUseCount;
}

int VqModuleEntry::LiveEntries() { return g_liveEntries; }
