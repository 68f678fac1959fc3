/*
 * Both calls start xdg-open with the target as its only argument; the watched call also hands back
 * the started program.
 */
#include "platform/ShellOpen.h"


namespace platform {

namespace {

constexpr char kOpener[] = "xdg-open";

}  // namespace

int ShellOpen(const std::string& target) {
    return StartProgram(kOpener, std::span(&target, 1));
}

StartOutcome ShellOpenWatched(const std::string& target) {
    return StartWatchedProgram(kOpener, std::span(&target, 1));
}

}  // namespace platform
