#pragma once

#include <string>
#include <string_view>

// The copy of bytes received from the network that may go into the debug log: no more faithful
// than what we log of our own requests. Authorization values, relay tokens, passwords and the
// device's proxy credentials are left out, and control characters are escaped ("\r", "\n",
// "\t", "\xNN"), so a peer cannot write lines that look like the log's own. The copy ends at
// the first zero byte, as a received text does.
std::string ReceivedForLog(std::string_view received);
