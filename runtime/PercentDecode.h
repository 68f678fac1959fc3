#pragma once

#include <string>
#include <string_view>

// text with every well-formed "%XX" replaced by its byte; everything else, "+" included, is
// kept as it stands.
std::string PercentDecode(std::string_view text);
