#pragma once

// A private folder as the current directory with its own registry folder, and none of the
// machine's proxy variables: a device made here sees only the proxy list a test writes.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "runtime/VqLog.h"
#include "tests/unit/TestEnv.h"

namespace testenv {

inline constexpr const char* kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                                  "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

class ProxyVariablesCleared {
public:
    ProxyVariablesCleared() {
        for (const char* name : kProxyVariables) {
            if (const char* old = std::getenv(name)) m_saved.emplace_back(name, old);
            UnsetEnvironment(name);
        }
    }
    ~ProxyVariablesCleared() {
        for (const auto& [name, value] : m_saved) SetEnvironment(name.c_str(), value);
    }
    ProxyVariablesCleared(const ProxyVariablesCleared&) = delete;
    ProxyVariablesCleared& operator=(const ProxyVariablesCleared&) = delete;

private:
    std::vector<std::pair<std::string, std::string>> m_saved;
};

class NetworkWorkDir {
public:
    NetworkWorkDir() : m_registry("VQ_REGISTRY_DIR", (m_dir.path() / "registry").string()) {
        std::filesystem::create_directories(m_dir.path() / "registry");
    }
    ~NetworkWorkDir() { VqLog::ReleaseInstance(); }
    NetworkWorkDir(const NetworkWorkDir&) = delete;
    NetworkWorkDir& operator=(const NetworkWorkDir&) = delete;

    const std::filesystem::path& path() const { return m_dir.path(); }

    // The browser's Internet Settings values (lines such as "ProxyEnable=dword:00000001").
    void WriteInternetSettings(const std::string& values) const {
        WriteFile(m_dir.path() / "registry" / "HKEY_CURRENT_USER.ini",
                  "[Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\n" + values);
    }
    void WriteProxyList(const std::string& list) const {
        WriteInternetSettings("ProxyEnable=dword:00000001\nProxyServer=" + list + "\n");
    }
    // The debug log so far; the logger is released so that the next one reads the settings again.
    std::string Log() const {
        VqLog::ReleaseInstance();
        return ReadFile(m_dir.path() / "VqDebug.log");
    }

private:
    ProxyVariablesCleared m_cleared;
    ScopedWorkDir m_dir;
    ScopedEnv m_registry;
};

}  // namespace testenv
