#include "platform/SharedObject.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <latch>
#include <thread>
#include <vector>

#include "TestEnv.h"
#include "platform/ObjectNames.h"
#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

using platform::ObjectNames;
using platform::SharedObject;

constexpr std::size_t kSize = 8192;
constexpr std::byte kMark{0x5a};

class SharedObjectTest : public ::testing::Test {
protected:
    testenv::ScopedWorkDir m_dir;
};

bool FillWithMark(std::span<std::byte> bytes) {
    for (std::byte b : bytes) {
        if (b != std::byte{0}) return false;  // must be handed zero-filled memory
    }
    std::memset(bytes.data(), static_cast<int>(kMark), bytes.size());
    return true;
}

bool AllMarked(std::span<const std::byte> bytes) {
    for (std::byte b : bytes) {
        if (b != kMark) return false;
    }
    return true;
}

TEST_F(SharedObjectTest, PublishedOnceInitialisedAndSharedByName) {
    auto first = SharedObject::Open("obj", kSize, FillWithMark);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->Created());
    EXPECT_EQ(first->Path(), "/dev/shm/vq." + ObjectNames::Namespace() + ".obj");
    struct stat st {};
    ASSERT_EQ(::stat(first->Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), kSize);

    auto second = SharedObject::Open("obj", kSize, [](std::span<std::byte>) {
        ADD_FAILURE() << "an existing object was initialised again";
        return false;
    });
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->Created());
    EXPECT_TRUE(AllMarked(second->Bytes()));
    second->Bytes()[7] = std::byte{1};
    EXPECT_EQ(first->Bytes()[7], std::byte{1});
}

TEST_F(SharedObjectTest, RacingCreatorsInitialiseOnceAndAllSeeTheResult) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        const std::string name = "race" + std::to_string(round);
        std::atomic<int> inits{0};
        std::atomic<int> created{0};
        std::atomic<int> complete{0};
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&] {
                start.arrive_and_wait();
                auto object = SharedObject::Open(name, kSize, [&](std::span<std::byte> bytes) {
                    ++inits;
                    return FillWithMark(bytes);
                });
                if (object && AllMarked(object->Bytes())) ++complete;
                if (object && object->Created()) ++created;
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(complete.load(), kThreads) << "round " << round;
        EXPECT_EQ(created.load(), 1) << "round " << round;
        // A loser may have initialised its own copy before losing, but only one was published.
        EXPECT_GE(inits.load(), 1);
    }
}

TEST_F(SharedObjectTest, RefusesObjectsItCannotTrust) {
    struct Case {
        const char* what;
        std::size_t createSize;
        void (*tamper)(const std::string& path);
        int expectedError;
    };
    const Case cases[] = {
        {"smaller than asked", kSize / 2, nullptr, EINVAL},
        {"readable by others", kSize, [](const std::string& p) { ::chmod(p.c_str(), 0644); }, EACCES},
        {"owned by another user", kSize,
         [](const std::string& p) { ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0); }, EACCES},
    };
    for (const Case& c : cases) {
        if (std::string(c.what) == "owned by another user" && ::geteuid() != 0) continue;
        const std::string name = std::string("t") + std::to_string(&c - cases);
        auto made = SharedObject::Open(name, c.createSize, nullptr);
        ASSERT_TRUE(made) << c.what;
        if (c.tamper) c.tamper(made->Path());
        int error = 0;
        EXPECT_FALSE(SharedObject::Open(name, kSize, nullptr, &error)) << c.what;
        EXPECT_EQ(error, c.expectedError) << c.what;
    }
}

TEST_F(SharedObjectTest, FailedInitialiserPublishesNothing) {
    int error = 0;
    EXPECT_FALSE(SharedObject::Open("never", kSize, [](std::span<std::byte>) { return false; }, &error));
    EXPECT_EQ(error, ECANCELED);
    auto later = SharedObject::Open("never", kSize, FillWithMark);
    ASSERT_TRUE(later);
    EXPECT_TRUE(later->Created());
}

TEST_F(SharedObjectTest, BadNamesAndSizesAreRefused) {
    int error = 0;
    EXPECT_FALSE(SharedObject::Open("", kSize, nullptr, &error));
    EXPECT_EQ(error, EINVAL);
    EXPECT_FALSE(SharedObject::Open("zero", 0, nullptr, &error));
    EXPECT_EQ(error, EINVAL);
    EXPECT_FALSE(SharedObject::Open(std::string(300, 'n'), kSize, nullptr, &error));
    EXPECT_EQ(error, EINVAL);
}

TEST_F(SharedObjectTest, SlashInNameStaysInsideTheDirectory) {
    auto object = SharedObject::Open("../escape/x", kSize, nullptr);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->Path(), "/dev/shm/vq." + ObjectNames::Namespace() + "...%2Fescape%2Fx");
    EXPECT_TRUE(SharedObject::Remove("../escape/x"));
    EXPECT_FALSE(SharedObject::Remove("../escape/x"));
}

}  // namespace
