#pragma once

// The report as a browser reaches it: the address with its token that corvane printed, and one
// headless chromium run against it.
#include "tests/e2e/Installation.h"
#include "tests/peer/Chromium.h"

namespace e2e {

using peers::Chromium;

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

}  // namespace e2e
