#pragma once

#include <string>
#include <string_view>

// text safe to place in HTML text or a quoted attribute: <, >, &, " and ' as entities, control
// characters other than tab as numeric references ("&#10;").
std::string HtmlEscape(std::string_view text);
