#include "platform/Profile.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <chrono>

#include "TestEnv.h"
#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

// Live heap bytes, to show that a read does not grow with the file's lines.
namespace {
std::atomic<long long> g_liveBytes{0};
std::atomic<long long> g_peakBytes{0};

void* CountedAlloc(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    const long long now = g_liveBytes += static_cast<long long>(malloc_usable_size(p));
    long long peak = g_peakBytes.load();
    while (now > peak && !g_peakBytes.compare_exchange_weak(peak, now)) {
    }
    return p;
}
void CountedFree(void* p) {
    if (!p) return;
    g_liveBytes -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}
}  // namespace

void* operator new(std::size_t n) { return CountedAlloc(n); }
void* operator new[](std::size_t n) { return CountedAlloc(n); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { CountedFree(p); }

namespace {

using namespace std::string_literals;
using platform::Profile;
using testenv::ReadFile;
using testenv::WriteFile;

constexpr const char* kFile = "test.ini";

struct ReadCase {
    const char* name;
    std::string text;
    const char* section;
    const char* key;
    std::size_t size;
    std::string expected;
};

class ProfileTest : public ::testing::Test {
protected:
    std::string Read(const char* section, const char* key, std::size_t size = 256, const char* def = "DEF") {
        std::string out(size, '#');
        const std::size_t n = Profile(kFile).ReadString(section, key, def, out);
        EXPECT_EQ(n, std::string(out.c_str()).size());
        return out.c_str();
    }
    testenv::ScopedWorkDir m_dir;
};

TEST_F(ProfileTest, ReadRules) {
    const ReadCase cases[] = {
        {"plain", "[S]\na=1\n", "S", "a", 256, "1"},
        {"names ignore case", "[tEmBrIx]\nLogLevel=3\n", "Tembrix", "LOGLEVEL", 256, "3"},
        {"blanks trimmed", "  [S]\n \t Key \t=  v a l \t \n", "S", "Key", 256, "v a l"},
        {"blanks in header", "[ S ] trailing text\na=1\n", "S", "a", 256, "1"},
        {"quotes removed", "[S]\na= \"  x  \" \n", "S", "a", 256, "  x  "},
        {"lone quote kept", "[S]\na=\"\n", "S", "a", 256, "\""},
        {"unmatched quote kept", "[S]\na=\"abc\n", "S", "a", 256, "\"abc"},
        {"value holds =", "[S]\na=b=c\n", "S", "a", 256, "b=c"},
        {"first key wins", "[S]\na=1\nA=2\n", "S", "a", 256, "1"},
        {"first section wins", "[S]\na=1\n[T]\n[s]\na=2\nb=3\n", "S", "a", 256, "1"},
        {"later duplicate section unseen", "[S]\na=1\n[s]\nb=3\n", "S", "b", 256, "DEF"},
        {"comment", "[S]\n;a=1\n  ; a=2\na=3\n", "S", "a", 256, "3"},
        {"other section", "[T]\na=1\n[S]\nb=2\n", "S", "a", 256, "DEF"},
        {"before any section", "a=1\n[S]\n", "S", "a", 256, "DEF"},
        {"missing section", "[T]\na=1\n", "S", "a", 256, "DEF"},
        {"empty value", "[S]\na=\n", "S", "a", 256, ""},
        {"crlf", "[S]\r\na=1\r\nb=2\r\n", "S", "b", 256, "2"},
        {"lone cr", "[S]\ra=1\rb=2", "S", "b", 256, "2"},
        {"no final newline", "[S]\na=1", "S", "a", 256, "1"},
        {"malformed lines skipped", "[S\n[S]\ngarbage\n=x\n]\na=1\n", "S", "a", 256, "1"},
        {"unterminated header not a section", "[T]\n[S\na=1\n", "S", "a", 256, "DEF"},
        {"nul ends value", "[S]\na=ab\0cd\n"s, "S", "a", 256, "ab"},
        {"nul in other line", "[S]\nx\0y=1\na=2\n"s, "S", "a", 256, "2"},
        {"value cut", "[S]\na=abcdef\n", "S", "a", 4, "abc"},
        {"quoted value cut", "[S]\na=\"abcdef\"\n", "S", "a", 4, "abc"},
        {"default cut", "", "S", "a", 3, "DE"},
        {"size one", "[S]\na=abc\n", "S", "a", 1, ""},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(kFile, c.text);
        EXPECT_EQ(Read(c.section, c.key, c.size), c.expected);
        // The in-memory parser follows the same rules.
        const platform::ProfileLookup found = Profile::Lookup(c.text, c.section, c.key, c.size - 1);
        EXPECT_EQ(found.value.value_or("DEF").substr(0, c.size - 1), c.expected);
    }
}

TEST_F(ProfileTest, MissingFileOrEmptyBufferGivesDefault) {
    EXPECT_EQ(Read("S", "a"), "DEF");
    std::span<char> none;
    EXPECT_EQ(Profile(kFile).ReadString("S", "a", "x", none), 0u);
    std::filesystem::create_directory(kFile);  // not a regular file
    EXPECT_EQ(Read("S", "a"), "DEF");
}

TEST_F(ProfileTest, HugeAndBinaryLinesReadInBoundedMemory) {
    std::mt19937 rng(7);
    std::string text = "[S]\n";
    for (int i = 0; i < 4 * 1024 * 1024; ++i) text.push_back(static_cast<char>(rng()));  // any bytes
    text += "\n[S]\n[Tembrix]\nlong=" + std::string(3 * 1024 * 1024, 'x') + "\n";
    text += "blank=\"b" + std::string(2 * 1024 * 1024, ' ') + "\"" + std::string(1024 * 1024, ' ') + "\n";
    text += "after=ok\n";
    WriteFile(kFile, text);

    {
        // The counting allocator is in use (also under the sanitizers).
        const long long base = g_liveBytes.load();
        const auto probe = std::make_unique<char[]>(1 << 20);
        ASSERT_GE(g_liveBytes.load() - base, 1 << 20);
    }
    const long long before = g_liveBytes.load();
    g_peakBytes = before;
    EXPECT_EQ(Read("Tembrix", "long", 16), std::string(15, 'x'));
    EXPECT_EQ(Read("Tembrix", "after"), "ok");
    EXPECT_EQ(Read("Tembrix", "blank", 3), "b ");
    EXPECT_LT(g_peakBytes.load() - before, 512 * 1024) << "a read must not hold whole lines";

    // A long value is trimmed and unquoted across its whole length.
    const platform::ProfileLookup found = Profile(kFile).Find("Tembrix", "blank", 4 * 1024 * 1024);
    ASSERT_TRUE(found.value);
    EXPECT_EQ(found.value->size(), 2u * 1024 * 1024 + 1);
    EXPECT_TRUE(found.quoted);
}

struct WriteCase {
    const char* name;
    std::string before;
    const char* key;
    const char* value;
    std::string after;
};

TEST_F(ProfileTest, WritesChangeOneLineAndKeepTheRest) {
    const WriteCase cases[] = {
        {"replace in place", "; head\n[Other]\nKey=x\n\n[Tembrix]\n  key \t= old  \n; note\nNext=1\n[Z]\n",
         "Key", "new", "; head\n[Other]\nKey=x\n\n[Tembrix]\n  key=new\n; note\nNext=1\n[Z]\n"},
        {"append to section", "[Tembrix]\na=1\n; comment\n\n[Other]\nb=2\n", "c", "3",
         "[Tembrix]\na=1\nc=3\n; comment\n\n[Other]\nb=2\n"},
        {"append to empty section", "[Tembrix]\n[Other]\n", "c", "3", "[Tembrix]\nc=3\n[Other]\n"},
        {"section at end", "[Other]\nb=2", "k", "v", "[Other]\nb=2\n[Tembrix]\nk=v\n"},
        {"empty file", "", "k", "v", "[Tembrix]\nk=v\n"},
        {"crlf kept", "[Tembrix]\r\na=1\r\n[O]\r\n", "b", "2", "[Tembrix]\r\na=1\r\nb=2\r\n[O]\r\n"},
        {"crlf new section", "[O]\r\nx=1\r\n", "b", "2", "[O]\r\nx=1\r\n[Tembrix]\r\nb=2\r\n"},
        {"last line without newline", "[Tembrix]\na=1", "k", "v", "[Tembrix]\na=1\nk=v"},
        {"first of duplicate sections", "[Tembrix]\na=1\n[tembrix]\nk=old\n", "k", "v",
         "[Tembrix]\na=1\nk=v\n[tembrix]\nk=old\n"},
        {"binary lines kept", "[Tembrix]\n\x01\xff\0x\n\rk=1\n"s, "k", "2", "[Tembrix]\n\x01\xff\0x\n\rk=2\n"s},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(kFile, c.before);
        ASSERT_TRUE(Profile(kFile).WriteString("Tembrix", c.key, c.value));
        EXPECT_EQ(ReadFile(kFile), c.after);
        EXPECT_EQ(Read("Tembrix", c.key), c.value);
        EXPECT_EQ(Profile::Apply(c.before, "Tembrix", c.key, c.value), c.after);
    }
}

TEST_F(ProfileTest, WritesThatWouldBreakTheFileAreRefused) {
    const std::string before = "[Tembrix]\na=1\n";
    const std::array<std::array<std::string, 3>, 7> refused = {{
        {"Tembrix", "a", "1\nb=2"},
        {"Tembrix", "a", "1\r[X]"},
        {"Tembrix", "a", "1\0"s},
        {"Tembrix", "a=b", "1"},
        {"Tembrix", ";a", "1"},
        {"Tem]brix", "a", "1"},
        {"Tembrix", "", "1"},
    }};
    for (const auto& [section, key, value] : refused) {
        WriteFile(kFile, before);
        EXPECT_FALSE(Profile(kFile).WriteString(section, key, value)) << key << "=" << value;
        EXPECT_EQ(ReadFile(kFile), before);
    }
}

TEST_F(ProfileTest, WritesKeepTheFilesMode) {
    ASSERT_TRUE(Profile(kFile).WriteString("S", "a", "1"));
    struct stat st {};
    ASSERT_EQ(::stat(kFile, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    ASSERT_EQ(::chmod(kFile, 0640), 0);
    ASSERT_TRUE(Profile(kFile).WriteString("S", "b", "2"));
    ASSERT_EQ(::stat(kFile, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(ProfileTest, WriteThroughSymbolicLinksKeepsTheLinks) {
    // test.ini -> (absolute) hop.ini -> (relative) elsewhere/real.ini
    std::filesystem::create_directory("elsewhere");
    WriteFile("elsewhere/real.ini", "[S]\na=1\n");
    std::filesystem::create_symlink("elsewhere/real.ini", "hop.ini");
    std::filesystem::create_symlink(std::filesystem::absolute("hop.ini"), kFile);

    ASSERT_TRUE(Profile(kFile).WriteString("S", "b", "2"));
    EXPECT_TRUE(std::filesystem::is_symlink(kFile));
    EXPECT_TRUE(std::filesystem::is_symlink("hop.ini"));
    EXPECT_EQ(ReadFile("elsewhere/real.ini"), "[S]\na=1\nb=2\n");
    EXPECT_EQ(Read("S", "b"), "2");
    // The lock and the temporary file live beside the target.
    EXPECT_TRUE(std::filesystem::exists("elsewhere/real.ini.lock"));
    EXPECT_FALSE(std::filesystem::exists(std::string(kFile) + ".lock"));

    // A loop of links is no file: nothing is written, the links stay.
    std::filesystem::create_symlink("loop2.ini", "loop1.ini");
    std::filesystem::create_symlink("loop1.ini", "loop2.ini");
    EXPECT_FALSE(Profile("loop1.ini").WriteString("S", "a", "1"));
    EXPECT_TRUE(std::filesystem::is_symlink("loop1.ini"));
}

}  // namespace
