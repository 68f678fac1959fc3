// The adapter list on Windows, as the machine identifier reads it.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/NetworkAdapters.h"
#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

TEST(WindowsAdapters, ListedByNameWithinTheBudgetAndWithoutLoopback) {
    const platform::AdapterList list = platform::ListNetworkAdapters();
    ASSERT_TRUE(list.available);
    EXPECT_LE(list.adapters.size(), platform::kMaxAdapters);
    // The overflow error is set exactly when the list has reached kMaxAdapters entries.
    EXPECT_EQ(list.error == platform::kAdapterListOverflow, list.adapters.size() == platform::kMaxAdapters);
    EXPECT_TRUE(std::is_sorted(list.adapters.begin(), list.adapters.end(),
                               [](const auto& x, const auto& y) { return x.name < y.name; }));
    for (const auto& adapter : list.adapters) {
        SCOPED_TRACE(adapter.name);
        EXPECT_FALSE(adapter.name.empty());
        EXPECT_LE(adapter.address.size(), platform::kMaxHardwareAddress);
        EXPECT_TRUE(adapter.type == 6 || adapter.type == 71 || adapter.type == 1);
        // A six-byte address of all zeros must not appear in the list.
        EXPECT_FALSE(adapter.address.size() == 6 &&
                     std::all_of(adapter.address.begin(), adapter.address.end(), [](auto b) { return b == 0; }))
            << "the loopback's empty address";
    }
}

}  // namespace
