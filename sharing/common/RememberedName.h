#pragma once

#include <string>
#include <string_view>

namespace sharing {

// The user name both programs offer at start, as the last one signed in with either.
inline constexpr char kSharingKey[] = "Software\\Quellmark\\Plovant\\Desktop Sharing";
inline constexpr char kUserNameValue[] = "UserName";

std::string RememberedUserName();
void RememberUserName(std::string_view name);

}  // namespace sharing
