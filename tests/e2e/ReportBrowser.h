#pragma once

// The report as a browser reaches it: the address with its token that corvane printed, and one
// headless chromium run against it.
#include "tests/e2e/Installation.h"

namespace e2e {

inline constexpr auto kBrowserLimit = 90s;

// "http://127.0.0.1:PORT/vclient/index.html?token=..." as corvane printed it; empty without one.
inline std::string ReportAddress(const Installation& install) {
    const std::string out = peers::ReadText(install.Dir() / "corvane.out");
    const std::string said = "corvane: report at ";
    const auto at = out.find(said + "http://127.0.0.1:");
    if (at == std::string::npos) return {};
    return out.substr(at + said.size(), out.find('\n', at) - at - said.size());
}

// "http://127.0.0.1:PORT" of an address.
inline std::string ReportBase(const std::string& address) { return address.substr(0, address.find("/vclient/")); }

// One headless run with its profile (and so the session cookie) in profile; what it printed.
// Names resolve to nothing but loopback, and the browser's own background traffic is off.
inline std::string Chromium(const fs::path& profile, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                  "--user-data-dir=" + profile.string(),
                                  "--disable-background-networking", "--disable-component-update",
                                  "--disable-sync", "--disable-default-apps", "--no-default-browser-check",
                                  "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"};
    argv.insert(argv.end(), args.begin(), args.end());
    const fs::path out = profile.parent_path() / "browser.out";
    fs::remove(out);
    auto run = peers::Process::Start(argv, out);
    if (!run) return {};
    run->WaitExit(kBrowserLimit);
    return peers::ReadText(out);
}

}  // namespace e2e
