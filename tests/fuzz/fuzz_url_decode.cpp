// URL decoding in both modes and in-place unescaping of arbitrary texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/VqPeerModule.h"
#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The decoders read C strings, so only the bytes before the first NUL count, and each decoded
    // result must be no longer than that.
    const std::size_t length = std::strlen(text.c_str());
    for (bool keep : {false, true}) {
        char* decoded = VqPeerModule::URLDecode(text.c_str(), keep);
        if (!decoded || std::strlen(decoded) > length) std::abort();
        std::free(decoded);
    }
    // UnEsc rewrites the buffer in place, so it gets a copy, which must end no longer than before.
    std::string copy = text;
    VqPeerModule::UnEsc(copy.data());
    if (std::strlen(copy.c_str()) > length) std::abort();
    return 0;
}
