#pragma once

#include <string_view>

namespace sharing {

// True when a program of that name can be run from PATH.
bool OnPath(std::string_view program);

}  // namespace sharing
