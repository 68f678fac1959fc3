#pragma once

#include <memory>

// Ordered tag/value table of owned strings. Tags are compared byte for byte (case matters);
// a missing tag reads as the empty text. Tables hold a few dozen entries at most, so lookups
// are linear and the array grows by a fixed step.
class VqLookupTable {
public:
    static constexpr int kDefaultSize = 10;
    static constexpr int kGrowStep = 10;

    class VqTableEntry {
    public:
        VqTableEntry() = default;
        VqTableEntry(const char* tag, const char* value);
        ~VqTableEntry() = default;
        VqTableEntry(VqTableEntry&&) noexcept = default;
        VqTableEntry& operator=(VqTableEntry&&) noexcept = default;
        VqTableEntry(const VqTableEntry&) = delete;
        VqTableEntry& operator=(const VqTableEntry&) = delete;

        const char* GetTag() const { return m_tag.get(); }
        const char* GetValue() const { return m_value.get(); }
        // A null argument leaves the stored copy as it is.
        void SetTag(const char* tag);
        void SetValue(const char* value);

    private:
        // Declared tag first so that the value is released first.
        std::unique_ptr<char[]> m_tag;
        std::unique_ptr<char[]> m_value;
    };

    VqLookupTable();
    explicit VqLookupTable(int size);
    ~VqLookupTable() = default;
    VqLookupTable(const VqLookupTable&) = delete;
    VqLookupTable& operator=(const VqLookupTable&) = delete;

    // False only for a null tag or value. An existing tag keeps its slot and gets the new value.
    bool Insert(const char* tag, const char* value);
    // Never null: an absent tag gives a static empty text.
    const char* GetValue(const char* tag) const;
    // Copies at most length characters; the rest up to length is NUL-filled; a value of length
    // characters or more is written without a terminator. An absent tag writes nothing.
    void GetValue(const char* tag, char* buffer, int length) const;
    // Slot of the tag (0 = first inserted), or -1.
    int hasTag(const char* tag) const;
    void Clear();
    int GetMaxValueLenth() const;

    int GetCount() const { return m_nCount; }
    int GetCapacity() const { return m_nCapacity; }
    // Entry in slot index for 0 <= index < count, else null.
    const VqTableEntry* GetEntry(int index) const;

private:
    void GrowTable(int extra);

    int m_nCapacity = 0;
    int m_nCount = 0;
    std::unique_ptr<VqTableEntry[]> m_pEntries;
};
