// A proxy's answer to CONNECT, cut into receives (the first byte of each says how long it is)
// and gathered as the tunnel does, then read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/Flavor.h"
#include "runtime/net/ConnectAnswer.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ConnectAnswer answer;
    std::size_t pos = 0;
    bool more = true;
    while (more && pos < size) {
        const std::size_t want = 1 + data[pos++] % 64u;
        const std::size_t length = std::min({want, size - pos, answer.Room().size()});
        if (length == 0) break;
        std::memcpy(answer.Room().data(), data + pos, length);
        pos += length;
        more = answer.Add(length);
    }
    if (more) answer.End();
    const bool whole = answer.Whole();
    if (answer.Read() == ConnectAnswer::Result::Granted && answer.Size() == 0) __builtin_trap();
    (void)whole;
    return 0;
}
