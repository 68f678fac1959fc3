#pragma once

// The user-agent text that this library's broker requests present. The browser-style text is
// chosen by the setting IEAgent when the library is loaded.
inline constexpr char kPlainUserAgent[] = "CorvanePyrn";
inline constexpr char kBrowserUserAgent[] = "Mozilla/4.0 (compatible; MSIE 5.5; Windows NT 5.0; Corvane)";

void SetBrowserUserAgent(bool browser);
bool UsesBrowserUserAgent();
// kBrowserUserAgent when the browser-style text is chosen, else kPlainUserAgent.
const char* UserAgentText();
