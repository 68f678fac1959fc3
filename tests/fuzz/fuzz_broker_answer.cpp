// Broker answers of any content: parsing, detail splitting and look-ups stay in bounds.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "runtime/Flavor.h"
#include "runtime/net/TextStream.h"
#include "runtime/net/VqJspResponse.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const char> bytes(reinterpret_cast<const char*>(data), size);
    // Half the inputs start like a broker answer, so the field scan is reached often.
    TextStream stream;
    if (size > 0 && (data[0] & 1)) stream.AppendText("StatusCode=");
    stream.AppendRaw(bytes);  // deliberately not terminated
    VqJspResponse response;
    response.BuildResponse(stream);
    response.ParseDetails();
    // Keys taken from the input itself.
    const std::string text(bytes.begin(), bytes.end());
    for (std::size_t start = 0; start < text.size() && start < 64; start += 8) {
        const std::string key = text.substr(start, 3);
        response.GetDetails(key.c_str());
    }
    response.GetDetails("a");
    response.IsStatusOK();
    // A second answer replaces the first.
    TextStream again;
    again.AppendRaw(bytes);
    again.Terminate();
    response.BuildResponse(again);
    response.GetDetails("b");
    return 0;
}
