#pragma once

#include <string_view>

namespace platform {

// Writes all of data to fd, going on after short writes and interruptions. False on an error.
bool WriteAll(int fd, std::string_view data);

}  // namespace platform
