#pragma once

#include <string>
#include <string_view>

// Reading a peer's (the relay's or the broker's) status text and quoting it into an answer. A
// peer's text decides success only when it is exactly "200", and it never adds fields to the
// answer it is put into.
namespace peerstatus {

inline constexpr int kOk = 200;

// True when text is "200" followed by its end, "&" or a line break.
bool IsOk(std::string_view text);

// The status word of a failure: the integer text starts with, as the C library reads it, unless
// that reads as 200 (" 200", "+200", "0200", "200 "): then fallback, which is never 200.
int FailureWord(std::string_view text, int fallback);

// The status word of a peer's status text: 200 when IsOk, else FailureWord.
int StatusWord(std::string_view text, int fallback);

// text with "&", "=", CR and LF percent-encoded (and NUL bytes dropped), so that it stays one
// value of a key=value answer. A "%" stays as it is: broker values often arrive encoded already.
std::string Quote(std::string_view text);

}  // namespace peerstatus
