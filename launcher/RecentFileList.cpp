#include "launcher/RecentFileList.h"

#include "platform/Registry.h"

namespace launcher {

std::vector<std::string> ReadRecentFiles() {
    std::vector<std::string> files;
    for (int n = 1; n <= kMaxRecentFiles; ++n) {
        auto value = platform::registry::ReadString(platform::registry::Root::CurrentUser, kRecentFileKey,
                                                    "File" + std::to_string(n));
        if (!value || value->empty()) break;
        if (value->size() > kMaxRecentFileChars) value->resize(kMaxRecentFileChars);
        files.push_back(std::move(*value));
    }
    return files;
}

}  // namespace launcher
