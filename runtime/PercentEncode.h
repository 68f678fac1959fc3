#pragma once

#include <string>
#include <string_view>

// text for a query value: letters, digits and the bytes of keep as they are, every other byte
// as "%XX", so that a value can neither end early nor add parameters.
std::string PercentEncode(std::string_view text, std::string_view keep = "-._~");
