/*
 * Reads the current user's proxy server from the Internet Settings registry key, or from
 * ProxyEnvironment when that key is absent. It logs the list with credentials masked and copies it
 * into out, which must hold kOutSize bytes. GetIEProxySetting uses a throwaway environment, while
 * ReadProxySetting lets the caller keep it. The environment's in-use flag is set only when the
 * fallback supplies a list.
 */
#include <string.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Registry.h"
#include "runtime/VqDevice.h"
#include "runtime/VqLog.h"
#include "runtime/net/ProxyEnvironment.h"
#include "runtime/net/ProxyReport.h"

namespace {
constexpr const char* kInternetSettings = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\";
constexpr std::size_t kProxyServerSize = 256;  // the registry value is read into this much
constexpr std::size_t kOutSize = 1024;
constexpr int kTraceLevel = 3;
constexpr const char* kRule = "=====================================";

void CopyOut(char* out, const std::string& text) {
    if (!out) return;
    // The text is cut to 1023 characters so the terminator still fits; a null out copies nothing.
    const std::size_t n = std::min(text.size(), kOutSize - 1);
    text.copy(out, n);
    out[n] = '\0';
}

// The list with the user:password part of every entry left out: it is written to the log.
std::string WithoutCredentials(std::string list) {
    // The span from the last '=', ';', '/', space or tab before each '@' becomes "****", so
    // "http=u:p@h:80" turns into "http=****@h:80"; the search resumes past the '@' that now
    // follows the mask.
    for (std::size_t at = list.find('@'); at != std::string::npos; at = list.find('@', at + 1)) {
        const std::size_t before = list.find_last_of("=;/ \t", at);
        const std::size_t start = before == std::string::npos ? 0 : before + 1;
        list.replace(start, at - start, "****");
        at = start + 4;
    }
    return list;
}

void LogEnabled(const std::string& list) {
    VqLog* log = VqLog::GetInstance();
    log->Log(kRule, kTraceLevel);
    log->Log("========================Internet Explorer Proxy is enabled!  ProxyServer=", WithoutCredentials(list).c_str(),
             kTraceLevel);
    log->Log(kRule, kTraceLevel);
}
}  // namespace

bool GetIEProxySetting(char* out) {
    ProxyEnvironment env;
    return ReadProxySetting(out, env);
}

bool ReadProxySetting(char* out, ProxyEnvironment& env) {
    using platform::registry::Root;
    VqLog* log = VqLog::GetInstance();
    // The flag is cleared first, so every false return leaves it cleared.
    env.SetInUse(false);
    if (!platform::registry::KeyExists(Root::CurrentUser, kInternetSettings)) {
        log->Log("================Could not get registry setting for Internet Explorer Proxy", kTraceLevel);
        // Without the browser's key, the desktop's own convention names the proxy.
        ProxyEnvironment::Read(env);
        if (env.List().empty()) return false;
        env.SetInUse(true);
        LogEnabled(env.List());
        CopyOut(out, env.List());
        return true;
    }
    const std::optional<std::uint32_t> enable =
        platform::registry::ReadDword(Root::CurrentUser, kInternetSettings, "ProxyEnable");
    // A missing ProxyEnable is logged with ENOENT's message and then treated like a value of 0.
    if (!enable) log->Log("Error Reading ProxyEnable entry Reason is -", ::strerror(ENOENT), kTraceLevel);
    if (!enable || *enable == 0) {
        log->Log("Internet Explorer proxy not enabled.", kTraceLevel);
        return false;
    }
    std::string server =
        platform::registry::ReadString(Root::CurrentUser, kInternetSettings, "ProxyServer").value_or(std::string());
    // The server is kept to 255 characters before logging and copying; a missing ProxyServer still
    // returns true with an empty string.
    if (server.size() > kProxyServerSize - 1) server.resize(kProxyServerSize - 1);
    LogEnabled(server);
    CopyOut(out, server);
    return true;
}
