// The relay's reading of a client's first bytes, whole and as the relay meets them: in pieces
// (sizes taken from the first input byte), classified after each one until it is decided. The
// first byte's top bit puts a relay line's start in front, to reach its values sooner.
// However the bytes are split, the verdict is the same, and it never claims more bytes than
// arrived.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "RequestLine.h"
#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

constexpr std::size_t kMaxInput = 16 * 1024;  // twice the relay's longest head
constexpr std::string_view kLineStart = "GET /kXDsProxy?operation=";

void Check(bool ok) {
    if (!ok) std::abort();
}

void CheckShape(const RelayRequest& r, std::size_t received) {
    Check(r.consumed <= received);
    const bool decided = r.kind != RequestKind::Incomplete;
    const bool paired = r.kind == RequestKind::Host || r.kind == RequestKind::Join;
    Check(paired == (r.desktopId >= 0));
    Check(paired || (r.userSid.empty() && r.tok.empty()));
    Check(r.kind == RequestKind::Host || r.tok.empty());
    Check(r.kind != RequestKind::Probe || r.consumed == kProbeSize);
    Check(decided || r.consumed == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > kMaxInput) return 0;
    const std::size_t piece = std::size_t{1} + (data[0] & 0x7F);
    std::string bytes = data[0] & 0x80 ? std::string(kLineStart) : std::string();
    bytes.append(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string_view input = bytes;

    const RelayRequest whole = ClassifyRequest(input);
    CheckShape(whole, input.size());

    std::string received;
    for (std::size_t at = 0; at < input.size(); at += piece) {
        received.append(input.substr(at, piece));
        const RelayRequest r = ClassifyRequest(received);
        CheckShape(r, received.size());
        if (r.kind == RequestKind::Incomplete) continue;
        Check(r.kind == whole.kind && r.desktopId == whole.desktopId && r.userSid == whole.userSid && r.tok == whole.tok);
        Check(r.consumed <= whole.consumed);
        return 0;
    }
    Check(whole.kind == RequestKind::Incomplete || input.empty());
    return 0;
}
