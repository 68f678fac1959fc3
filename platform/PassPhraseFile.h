#pragma once
// The part of PassPhrase that differs between the systems: the key file is read only when the
// opened file itself (not its name, which could change in between) is a regular file that
// nobody but this user may read or change.
#include <cstddef>
#include <span>
#include <string>

namespace platform::pass_phrase {

struct KeyFileRead {
    bool missing = false;  // there is no such file
    std::string problem;   // why it was not read, naming the file; empty when it was
    std::size_t size = 0;  // bytes read
};

// Opens name, checks the open file and reads at most into.size() bytes of it.
KeyFileRead ReadKeyFile(const char* name, std::span<char> into);

}  // namespace platform::pass_phrase
