/*
 * Tests VqLookupTable, an ordered list of tag/value string pairs. The tests cover capacity growth
 * in steps of ten, in-place replacement of a repeated tag, case-sensitive lookup, refusal of null
 * input, copying a value into a caller's buffer, the longest-value figure and Clear. Each test
 * builds its own table. ExpectEntries walks the slots in insertion order through GetEntry, so a
 * test fails on a reordering as well as on a wrong value.
 */
#include "framework/VqLookupTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

void ExpectEntries(const VqLookupTable& table, const std::vector<std::pair<std::string, std::string>>& expected) {
    // ASSERT rather than EXPECT, because on a count mismatch the loop below would index expected
    // past its end.
    ASSERT_EQ(table.GetCount(), static_cast<int>(expected.size()));
    for (int i = 0; i < table.GetCount(); ++i) {
        EXPECT_STREQ(table.GetEntry(i)->GetTag(), expected[i].first.c_str()) << "slot " << i;
        EXPECT_STREQ(table.GetEntry(i)->GetValue(), expected[i].second.c_str()) << "slot " << i;
    }
}

TEST(VqLookupTable, DefaultTableTakesTenThenGrowsByTenKeepingOrder) {
    VqLookupTable table;
    EXPECT_EQ(table.GetCapacity(), 10);
    std::vector<std::pair<std::string, std::string>> expected;
    for (int i = 0; i < 10; ++i) {
        expected.emplace_back("tag" + std::to_string(i), "value" + std::to_string(i));
        ASSERT_TRUE(table.Insert(expected.back().first.c_str(), expected.back().second.c_str()));
    }
    EXPECT_EQ(table.GetCapacity(), 10);
    // A pointer handed out before growth must survive it.
    const char* first = table.GetValue("tag0");
    expected.emplace_back("tag10", "value10");
    // The eleventh insert finds all ten slots used and raises capacity to 20. The earlier pointer
    // still reads value0 and equals a fresh lookup, so growth does not move stored values.
    ASSERT_TRUE(table.Insert("tag10", "value10"));
    EXPECT_EQ(table.GetCapacity(), 20);
    ExpectEntries(table, expected);
    EXPECT_STREQ(first, "value0");
    EXPECT_EQ(first, table.GetValue("tag0"));
}

TEST(VqLookupTable, SizedTables) {
    VqLookupTable empty(0);
    EXPECT_EQ(empty.GetCapacity(), 0);
    EXPECT_EQ(empty.GetMaxValueLenth(), 0);
    // A missing tag gives an empty string, not nullptr, even on a table with no slots.
    EXPECT_STREQ(empty.GetValue("x"), "");
    ASSERT_TRUE(empty.Insert("a", "1"));
    // Growth from zero adds ten, giving a capacity of 10.
    EXPECT_EQ(empty.GetCapacity(), 10);

    VqLookupTable sized(3);
    EXPECT_EQ(sized.GetCapacity(), 3);
    for (const char* tag : {"a", "b", "c", "d"}) ASSERT_TRUE(sized.Insert(tag, tag));
    // The fourth insert into three slots adds ten, giving 13, so growth is a fixed step of ten
    // rather than doubling.
    EXPECT_EQ(sized.GetCapacity(), 13);

    VqLookupTable negative(-5);
    // A negative size is treated as zero slots, and the first Insert still succeeds by growing.
    EXPECT_EQ(negative.GetCapacity(), 0);
    EXPECT_TRUE(negative.Insert("a", "1"));
}

TEST(VqLookupTable, RepeatedTagReplacesValueInPlace) {
    VqLookupTable table;
    table.Insert("first", "1");
    table.Insert("second", "2");
    // The same tag again changes the value, but the entry keeps slot 0 and the count stays 2.
    table.Insert("first", "one");
    ExpectEntries(table, {{"first", "one"}, {"second", "2"}});
    // hasTag returns the slot index, or -1 when the tag is absent.
    EXPECT_EQ(table.hasTag("first"), 0);
    EXPECT_EQ(table.hasTag("second"), 1);
}

TEST(VqLookupTable, TagsAreCaseSensitiveAndMayBeEmpty) {
    VqLookupTable table;
    table.Insert("Server", "a");
    table.Insert("server", "b");
    table.Insert("", "empty tag");
    ExpectEntries(table, {{"Server", "a"}, {"server", "b"}, {"", "empty tag"}});
    const char* missing = table.GetValue("SERVER");
    ASSERT_NE(missing, nullptr);
    EXPECT_STREQ(missing, "");
    EXPECT_EQ(table.hasTag("SERVER"), -1);
    EXPECT_EQ(table.hasTag(""), 2);
    EXPECT_STREQ(table.GetValue(""), "empty tag");
    // Null lookups behave like a missing tag: an empty string from GetValue and -1 from hasTag.
    EXPECT_STREQ(table.GetValue(nullptr), "");
    EXPECT_EQ(table.hasTag(nullptr), -1);
}

TEST(VqLookupTable, NullTagOrValueIsRefused) {
    VqLookupTable table;
    table.Insert("status", "200");
    // A null value is refused even for an existing tag, and the stored 200 stays.
    EXPECT_FALSE(table.Insert("status", nullptr));
    EXPECT_FALSE(table.Insert(nullptr, "x"));
    EXPECT_FALSE(table.Insert(nullptr, nullptr));
    ExpectEntries(table, {{"status", "200"}});
}

TEST(VqLookupTable, GetValueIntoBuffer) {
    struct Case {
        const char* value;
        int length;
        std::string expected;  // the first 8 bytes of a buffer that started as "XXXXXXXX"
    };
    // The copy follows strncpy rules: at most length bytes, NUL padding when the value is shorter,
    // and no terminator when it is longer. For example, abcdef with length 4 writes abcd and
    // leaves the last four X bytes. Length 0 writes nothing.
    const Case cases[] = {
        {"200", 4, std::string("200\0XXXX", 8)},
        {"abcdef", 4, "abcdXXXX"},
        {"ab", 6, std::string("ab\0\0\0\0XX", 8)},
        {"", 3, std::string("\0\0\0XXXXX", 8)},
        {"abc", 0, "XXXXXXXX"},
    };
    for (const Case& c : cases) {
        VqLookupTable table;
        table.Insert("t", c.value);
        char buffer[8];
        std::memset(buffer, 'X', sizeof buffer);
        table.GetValue("t", buffer, c.length);
        EXPECT_EQ(std::string(buffer, sizeof buffer), c.expected) << c.value << " / " << c.length;
        // The buffer is reused, so a lookup of an absent tag must leave the previous result
        // unchanged byte for byte.
        table.GetValue("absent", buffer, 8);
        EXPECT_EQ(std::string(buffer, sizeof buffer), c.expected) << "absent tag must not write";
    }
}

TEST(VqLookupTable, MaxValueLength) {
    VqLookupTable table;
    EXPECT_EQ(table.GetMaxValueLenth(), 0);
    table.Insert("a", "ab");
    table.Insert("b", "");
    // The empty value does not lower the maximum; the 2 comes from ab.
    EXPECT_EQ(table.GetMaxValueLenth(), 2);
    table.Insert("b", "longer");
    // Replacing b's empty value with a six-character one raises the maximum to 6.
    EXPECT_EQ(table.GetMaxValueLenth(), 6);
}

TEST(VqLookupTable, ClearLeavesAFreshDefaultTable) {
    VqLookupTable table;
    for (int i = 0; i < 15; ++i) table.Insert(std::to_string(i).c_str(), "v");
    // Fifteen inserts pass ten, so capacity stands at 20 before Clear.
    ASSERT_EQ(table.GetCapacity(), 20);
    table.Clear();
    EXPECT_EQ(table.GetCount(), 0);
    // Clear returns to the default ten slots, not merely to an empty table of the old size.
    EXPECT_EQ(table.GetCapacity(), 10);
    EXPECT_EQ(table.hasTag("3"), -1);
    EXPECT_EQ(table.GetEntry(0), nullptr);
    table.Insert("3", "again");
    ExpectEntries(table, {{"3", "again"}});
}

TEST(VqLookupTable, EntryOwnsCopies) {
    std::string tag = "tag";
    std::string value = "value";
    VqLookupTable::VqTableEntry entry(tag.c_str(), value.c_str());
    // Changing the source strings after construction leaves the entry as it was, so the entry
    // holds its own copies.
    tag[0] = 'X';
    value[0] = 'X';
    EXPECT_STREQ(entry.GetTag(), "tag");
    EXPECT_STREQ(entry.GetValue(), "value");
    // SetValue(nullptr) is ignored and the old value stays.
    entry.SetValue(nullptr);
    EXPECT_STREQ(entry.GetValue(), "value");

    VqLookupTable::VqTableEntry empty;
    // A default-constructed entry has a null tag and value, unlike a table lookup, which gives
    // empty strings.
    EXPECT_EQ(empty.GetTag(), nullptr);
    EXPECT_EQ(empty.GetValue(), nullptr);
}

}  // namespace
