// Takes a named mutex, says "locked", holds it until its standard input closes, then
// releases it and says "unlocked". Tests kill it to leave the mutex abandoned.
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "platform/NamedMutex.h"
#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    auto mutex = platform::NamedMutex::Open(argv[1]);
    if (!mutex) return 3;
    using Result = platform::NamedMutex::LockResult;
    Result result = mutex->Lock(std::chrono::milliseconds(10'000));
    if (result != Result::Acquired && result != Result::Abandoned) return 4;
    std::printf("locked\n");
    std::fflush(stdout);
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    if (!mutex->Unlock()) return 5;
    std::printf("unlocked\n");
    return 0;
}
