#pragma once

#include <string>
#include <string_view>

// Random secrets of the report server (its address token, session cookies, form tokens) and
// the only way they are compared and dropped.
namespace secret {

// 192 random bits from the kernel, as 48 hex digits; empty when the kernel gave none.
std::string NewToken();
// True when both are the same; the time taken does not depend on where they differ.
bool Same(std::string_view a, std::string_view b);
// Overwrites the text before it is freed.
void Wipe(std::string& text);

}  // namespace secret
