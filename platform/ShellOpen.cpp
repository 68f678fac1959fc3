/*
 * Runs xdg-open with the target as its only argument through StartProgram.
 */
#include "platform/ShellOpen.h"

#include "platform/StartProgram.h"

namespace platform {

int ShellOpen(const std::string& target) {
    return StartProgram("xdg-open", std::span(&target, 1));
}

}  // namespace platform
