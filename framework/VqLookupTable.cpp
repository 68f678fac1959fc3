/*
 * Keeps tag/value pairs in a growable array of entries that own their strings. Insert uses hasTag
 * to find a tag's slot, then either overwrites that slot's value or fills the next free slot,
 * growing the array when it is full. Slots 0 to count-1 always hold a tag.
 */
#include "framework/VqLookupTable.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// The copy includes the terminator; for_overwrite skips zero-filling because memcpy writes every
// byte.
std::unique_ptr<char[]> CopyText(const char* text) {
    const std::size_t size = std::strlen(text) + 1;
    auto copy = std::make_unique_for_overwrite<char[]>(size);
    std::memcpy(copy.get(), text, size);
    return copy;
}

}  // namespace

VqLookupTable::VqTableEntry::VqTableEntry(const char* tag, const char* value) {
    SetTag(tag);
    SetValue(value);
}

void VqLookupTable::VqTableEntry::SetTag(const char* tag) {
    if (tag) m_tag = CopyText(tag);
}

void VqLookupTable::VqTableEntry::SetValue(const char* value) {
    if (value) m_value = CopyText(value);
}

VqLookupTable::VqLookupTable() : VqLookupTable(kDefaultSize) {}

VqLookupTable::VqLookupTable(int size) {
    // A negative size is treated as 0, which gives an empty array that the first Insert grows.
    GrowTable(std::max(size, 0));
}

void VqLookupTable::GrowTable(int extra) {
    const int capacity = m_nCapacity + extra;
    // New slots beyond the moved entries start with a null tag and a null value.
    auto entries = std::make_unique<VqTableEntry[]>(static_cast<std::size_t>(capacity));
    // Moving the strings instead of copying them keeps every pointer handed out by GetValue
    // valid across growth.
    for (int i = 0; i < m_nCount; ++i) entries[i] = std::move(m_pEntries[i]);
    m_pEntries = std::move(entries);
    m_nCapacity = capacity;
}

int VqLookupTable::hasTag(const char* tag) const {
    if (!tag) return -1;
    for (int i = 0; i < m_nCount; ++i) {
        if (std::strcmp(m_pEntries[i].GetTag(), tag) == 0) return i;
    }
    return -1;
}

bool VqLookupTable::Insert(const char* tag, const char* value) {
    if (!tag || !value) return false;
    if (const int slot = hasTag(tag); slot >= 0) {
        // The old value's copy is freed here, so a pointer that GetValue returned earlier for this
        // tag no longer refers to the stored value.
        m_pEntries[slot].SetValue(value);
        return true;
    }
    // A full table grows by kGrowStep: the 11th insert into a default table raises the capacity
    // from 10 to 20.
    if (m_nCount == m_nCapacity) GrowTable(kGrowStep);
    m_pEntries[m_nCount].SetTag(tag);
    m_pEntries[m_nCount].SetValue(value);
    ++m_nCount;
    return true;
}

const char* VqLookupTable::GetValue(const char* tag) const {
    static const char kEmpty[] = "";
    const int slot = hasTag(tag);
    return slot >= 0 ? m_pEntries[slot].GetValue() : kEmpty;
}

void VqLookupTable::GetValue(const char* tag, char* buffer, int length) const {
    const int slot = hasTag(tag);
    if (slot < 0 || !buffer || length <= 0) return;
    // strncpy is exactly the wanted rule: NUL-fill a short value, no terminator for a long one.
    std::strncpy(buffer, m_pEntries[slot].GetValue(), static_cast<std::size_t>(length));
}

void VqLookupTable::Clear() {
    m_pEntries.reset();
    m_nCapacity = 0;
    m_nCount = 0;
    // Clear returns to the default capacity of 10, whatever size the table had reached.
    GrowTable(kDefaultSize);
}

int VqLookupTable::GetMaxValueLenth() const {
    std::size_t longest = 0;
    // Gives 0 for an empty table.
    for (int i = 0; i < m_nCount; ++i) longest = std::max(longest, std::strlen(m_pEntries[i].GetValue()));
    return static_cast<int>(longest);
}

const VqLookupTable::VqTableEntry* VqLookupTable::GetEntry(int index) const {
    return index >= 0 && index < m_nCount ? &m_pEntries[index] : nullptr;
}
