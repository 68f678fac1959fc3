#pragma once

// Removes the shared-memory objects of the namespace in force when it was made, so that a
// test leaves nothing behind in /dev/shm.
#include <filesystem>
#include <string>

#include "platform/ObjectNames.h"

namespace testenv {

class ShmSweep {
public:
    ShmSweep() : m_prefix(std::string(platform::ObjectNames::kPrefix) + platform::ObjectNames::Namespace() + ".") {}
    ~ShmSweep() {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(platform::ObjectNames::kShmDir, ec)) {
            if (entry.path().filename().string().starts_with(m_prefix)) std::filesystem::remove(entry.path(), ec);
        }
    }
    ShmSweep(const ShmSweep&) = delete;
    ShmSweep& operator=(const ShmSweep&) = delete;

private:
    std::string m_prefix;
};

}  // namespace testenv
