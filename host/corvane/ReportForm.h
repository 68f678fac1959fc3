#pragma once

#include <string>
#include <string_view>
#include <vector>

// What the report server reads in a run's query or form body before the module gets it.
namespace reportform {

// True when a run with this query would change something outside the page: tell the broker
// (notifybroker other than 0), hand the proxy credentials (creds), or upload a file (an
// operation list naming postfile). Such runs come as a form with its token, never as a link.
bool ChangesThings(std::string_view query);

// A form body split into the csrf values it carries and the rest, kept as sent (still
// percent-encoded, as the module reads a query).
struct Split {
    std::vector<std::string> csrf;
    std::string query;
};
Split TakeCsrf(std::string_view body);

}  // namespace reportform
