// Request texts as a host hands them over: split, then looked up every way a module does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/VqPeerModule.h"
#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {
class FuzzPeer : public VqPeerModule {
public:
    char* Execute(char*, void*) override { return nullptr; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    FuzzPeer peer;
    peer.ParseString(text.c_str());
    const int count = peer.GetNumQueryParams();
    if (count < 0 || count > VqPeerModule::kMaxParams) std::abort();
    for (int i = 0; i < count; ++i) {
        const char* key = peer.GetCgiKey(i);
        const char* value = peer.GetCgiValue(i);
        if (!key || !value || !peer.GetCgiValue(key)) std::abort();
    }
    if (peer.GetCgiKey(count) || peer.GetCgiValue(count) || peer.GetCgiValue(-1)) std::abort();
    peer.GetCgiValue("target");
    std::free(peer.GetRedirectURL("/fallback"));
    // A second, different request replaces the first completely.
    peer.ParseString("a=1");
    if (peer.GetNumQueryParams() != 1) std::abort();
    return 0;
}
