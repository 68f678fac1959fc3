// SOCKS 5 replies as received: every verdict comes from the received bytes alone, and a grant
// is only ever given to a reply that holds its whole bound address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "runtime/Flavor.h"
#include "runtime/net/SocksReply.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Every prefix is a reply that was cut there.
    for (std::size_t n = 0; n <= size && n <= 300; ++n) {
        const std::span<const std::uint8_t> reply(data, n);
        const auto method = SocksReply::ReadMethod(reply);
        if ((method == SocksReply::Method::Short) != (n < SocksReply::kMethodReplySize)) std::abort();
        if (method == SocksReply::Method::UserPass && (reply[0] != 5 || reply[1] != 2)) std::abort();
        if (SocksReply::AuthAccepted(reply) && (n < 2 || reply[0] != 1 || reply[1] != 0)) std::abort();
        const std::size_t whole = SocksReply::ConnectReplySize(reply);
        if (n >= SocksReply::kConnectHeadSize && whole != 0 && whole < SocksReply::kConnectHeadSize) std::abort();
        if (SocksReply::ReadConnect(reply) == SocksReply::Connect::Granted) {
            if (reply[0] != 5 || reply[1] != 0 || whole == 0 || n < whole) std::abort();
        }
    }
    return 0;
}
