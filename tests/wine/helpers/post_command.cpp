// post_command CLASS TITLE COMMAND: sends COMMAND to the window CLASS/TITLE as another program
// would, and waits until it was handled. Exit 0 when it was.
#include <cstdio>
#include <cstdlib>

#include "platform/NamedWindow.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: post_command CLASS TITLE COMMAND\n");
        return 2;
    }
    const auto command = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
    const auto delivery = platform::NamedWindow::SendCommand(argv[1], argv[2], command);
    if (delivery != platform::NamedWindow::Delivery::Delivered) {
        std::fprintf(stderr, "post_command: not delivered (%d)\n", static_cast<int>(delivery));
        return 1;
    }
    return 0;
}
