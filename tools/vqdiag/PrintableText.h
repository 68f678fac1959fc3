#pragma once

#include <string>
#include <string_view>

// Text from peers made safe for a terminal: control characters (C0, DEL, the C1 range of UTF-8)
// and bytes that are not UTF-8 become visible escapes ("\n", "\x1b", "\u009b"), so no peer can
// move the cursor, retitle the window or hide a line.
std::string PrintableText(std::string_view text);

// The page's escaped text back as it was: "&amp;", "&lt;", "&gt;", "&quot;", "&#39;" and
// decimal "&#N;" references; anything else stays as it is.
std::string UnescapeHtml(std::string_view text);

// text as a quoted JSON string: quotes, backslashes and control characters (C1 included)
// escaped, bytes that are not UTF-8 as U+FFFD.
std::string JsonString(std::string_view text);
