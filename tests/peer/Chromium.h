#pragma once

// Headless chromium as the tests run it against pages served on 127.0.0.1.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/peer/PeerProcess.h"

namespace peers {

inline constexpr auto kBrowserLimit = std::chrono::seconds(90);

// One headless run with its profile (and so the session cookie) in profile; what it printed.
// Names resolve to nothing but loopback, and the browser's own background traffic is off.
inline std::string Chromium(const std::filesystem::path& profile, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                  "--user-data-dir=" + profile.string(),
                                  "--disable-background-networking", "--disable-component-update",
                                  "--disable-sync", "--disable-default-apps", "--no-default-browser-check",
                                  "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::filesystem::path out = profile.parent_path() / "browser.out";
    fs::remove(out);
    auto run = Process::Start(argv, out);
    if (!run) return {};
    run->WaitExit(kBrowserLimit);
    return ReadText(out);
}

}  // namespace peers
