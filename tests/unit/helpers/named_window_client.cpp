// Posts commands 1..<count> to the window <class>/<title>, then sends <count>+1 and waits for
// it to be handled. Exits 0 when every command was delivered.
#include <cstdio>
#include <cstdlib>

#include "platform/NamedWindow.h"
#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    using platform::NamedWindow;
    const long count = std::strtol(argv[3], nullptr, 10);
    for (long i = 1; i <= count; ++i) {
        if (NamedWindow::PostCommand(argv[1], argv[2], static_cast<std::uint32_t>(i)) !=
            NamedWindow::Delivery::Delivered) {
            return 3;
        }
    }
    if (NamedWindow::SendCommand(argv[1], argv[2], static_cast<std::uint32_t>(count + 1)) !=
        NamedWindow::Delivery::Delivered) {
        return 4;
    }
    std::printf("sent\n");
    return 0;
}
