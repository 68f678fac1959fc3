#pragma once

#include <string_view>

// Whether a broker answer body admits: it begins with its StatusCode line, and that says exactly
// "200". Anything before it, a missing one, "2000", "200 " or " 200" refuse.
bool BrokerAdmits(std::string_view body);
