#pragma once

#include <string>
#include <string_view>

// text with every well-formed "%XX" replaced by its byte; everything else is kept as it stands,
// "+" too unless plusIsSpace (the form encoding of query values) makes it a blank.
std::string PercentDecode(std::string_view text, bool plusIsSpace = false);
