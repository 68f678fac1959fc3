#pragma once

#include <string>
#include <string_view>

// text safe to place in HTML text or a quoted attribute: <, >, &, " and ' as entities.
std::string HtmlEscape(std::string_view text);
