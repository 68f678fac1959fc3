#pragma once

// Removes the shared-memory objects of the namespace in force when it was made, for tests
// that use a namespace of their own rather than ScopedWorkDir's.
#include <filesystem>
#include <string>

#include "platform/ObjectNames.h"

namespace testenv {

class ShmSweep {
public:
    ShmSweep() : m_prefix(std::string(platform::ObjectNames::kPrefix) + platform::ObjectNames::Namespace() + ".") {}
    ~ShmSweep() {
        std::error_code ec;
        std::filesystem::directory_iterator it(platform::ObjectNames::kShmDir, ec);
        for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            std::error_code ignored;
            if (it->path().filename().string().starts_with(m_prefix)) std::filesystem::remove(it->path(), ignored);
        }
    }
    ShmSweep(const ShmSweep&) = delete;
    ShmSweep& operator=(const ShmSweep&) = delete;

private:
    std::string m_prefix;
};

}  // namespace testenv
