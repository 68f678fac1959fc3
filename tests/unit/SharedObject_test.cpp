#include "platform/SharedObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <latch>
#include <optional>
#include <thread>
#include <vector>

#include "TestEnv.h"
#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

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
        // Each keeps its object until all are done: on Windows a name goes with its last user.
        std::vector<std::optional<SharedObject>> objects(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                auto& object = objects[static_cast<std::size_t>(i)];
                object = SharedObject::Open(name, kSize, [&](std::span<std::byte> bytes) {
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

TEST_F(SharedObjectTest, RefusesAnObjectSmallerThanAsked) {
    auto made = SharedObject::Open("small", kSize / 2, nullptr);
    ASSERT_TRUE(made);
    int error = 0;
    EXPECT_FALSE(SharedObject::Open("small", kSize, nullptr, &error));
    EXPECT_EQ(error, EINVAL);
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

}  // namespace
