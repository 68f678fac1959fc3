/*
 * Writes one line with the program's name in front to standard output and flushes it straight
 * away.
 */
#include "sharing/common/ProgramOutput.h"

#include <cstdio>

namespace sharing {

void PrintLine(std::string_view program, std::string_view text) {
    // %.* takes each length, so the views need no terminating null.
    std::printf("%.*s: %.*s\n", static_cast<int>(program.size()), program.data(), static_cast<int>(text.size()),
                text.data());
    std::fflush(stdout);
}

}  // namespace sharing
