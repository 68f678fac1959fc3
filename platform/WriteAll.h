#pragma once

#include <string_view>

namespace platform {

// Writes all of data to fd, going on after short writes and interruptions. False on an error.
// On Windows fd is a descriptor of the C runtime; one in text mode widens each "\n" it writes.
bool WriteAll(int fd, std::string_view data);

}  // namespace platform
