#pragma once

#include <map>
#include <string>
#include <string_view>

namespace kxds {

// The request texts of a shared desktop's life, each ended by the empty line. Values must
// pass ValidValue: the channel's text has no escape for the characters that end a value.
bool ValidValue(std::string_view value);

struct HostOptions {
    std::string port;
    std::string name;
    std::string threshold;
    std::string password;  // the relay's password; wiped by the caller after use
};

std::string HostRequest(const HostOptions& options);
std::string StopHostingRequest(std::string_view offset);
std::string ConnectRequest(std::string_view alias);
// Releases a joined desktop with what the "connect" answer said.
std::string DisconnectRequest(const std::map<std::string, std::string>& connectAnswer, std::string_view alias);
std::string LoginRequest(std::string_view client, std::string_view user, std::string_view password);
std::string LogoutRequest(std::string_view client);

// key=value fields of an answer, split at "&" and line ends.
std::map<std::string, std::string> AnswerFields(std::string_view text);

}  // namespace kxds
