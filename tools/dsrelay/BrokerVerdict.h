#pragma once

#include <string_view>

// Whether a broker answer body admits: its StatusCode line says exactly "200". Only the first
// StatusCode line counts; a missing one, "2000", "200 " or " 200" refuse.
bool BrokerAdmits(std::string_view body);
