#pragma once

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "framework/VqPeerModule.h"

// The module objects of one library that are alive now, each under the address that its host
// holds (the VqPeerModule pointer that ConstructVqModule handed out). An untyped pointer from a
// host is looked up by address only, never read, so that a pointer to anything else (another
// library's object, freed memory, no object at all) is answered "none" without undefined
// behaviour, and the object found is the exact type that was stored.
template <typename Module>
class LiveModules {
public:
    void Add(Module* module) {
        std::lock_guard lock(m_lock);
        m_live.emplace_back(HostAddress(module), module);
    }
    void Remove(Module* module) {
        std::lock_guard lock(m_lock);
        std::erase_if(m_live, [module](const auto& entry) { return entry.second == module; });
    }
    Module* Find(const void* address) const {
        if (!address) return nullptr;
        std::lock_guard lock(m_lock);
        const auto it = std::find_if(m_live.begin(), m_live.end(),
                                     [address](const auto& entry) { return entry.first == address; });
        return it == m_live.end() ? nullptr : it->second;
    }

private:
    static const void* HostAddress(Module* module) { return static_cast<const VqPeerModule*>(module); }

    mutable std::mutex m_lock;
    std::vector<std::pair<const void*, Module*>> m_live;
};
