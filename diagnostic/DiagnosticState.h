#pragma once

#include <optional>
#include <string>

// What one request of the diagnostic library shares between its tests and its reports to the
// broker. Requests run one at a time on the host's thread.
namespace diagstate {

// Number given to the next pair of output keys (diagtagN, valueN); 1 at the start of a request.
int& OutputCounter();
// Name of the operation being run; the reports to the broker carry it.
std::string& CurrentOperation();
// The request's "querySID", added to every report; none when the request has none.
std::optional<std::string>& QueryId();

}  // namespace diagstate
