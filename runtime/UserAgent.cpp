/*
 * Keeps the user-agent choice in one relaxed atomic flag, so any thread may switch or read it.
 * UserAgentText turns the flag into one of two fixed texts.
 */
#include "runtime/UserAgent.h"

#include <atomic>

namespace {
std::atomic<bool> g_browserUserAgent{false};
}

void SetBrowserUserAgent(bool browser) {
    g_browserUserAgent.store(browser, std::memory_order_relaxed);
}

bool UsesBrowserUserAgent() {
    return g_browserUserAgent.load(std::memory_order_relaxed);
}

const char* UserAgentText() {
    return UsesBrowserUserAgent() ? kBrowserUserAgent : kPlainUserAgent;
}
