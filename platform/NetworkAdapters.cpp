#include "platform/NetworkAdapters.h"

#include <algorithm>

namespace platform {

void KeepWithinBudget(AdapterList& list) {
    std::sort(list.adapters.begin(), list.adapters.end(),
              [](const NetworkAdapter& x, const NetworkAdapter& y) { return x.name < y.name; });
    // What fits the budget stays, so that the machine identifier (taken from the first card)
    // does not change with the number of cards.
    if (list.adapters.size() > kMaxAdapters) {
        list.error = kAdapterListOverflow;
        list.adapters.resize(kMaxAdapters);
    }
}

}  // namespace platform
