#pragma once

#include <string>
#include <string_view>

// The copy of a request or answer text that may be written to the log: the values of
// "password" and "password2" become "****", and of a "creds" value (user ":" password) only
// the user name is kept, with nothing after it. Pairs are split at "&" and line feeds; the
// real text is never changed.
std::string MaskSecretsForLog(std::string_view text);
