// The relay's reading of the broker's answer body: it admits only when a line that opens with
// "StatusCode=" (the first such line) holds exactly "200"; compared here with a plain
// line-by-line reading of the same body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "BrokerVerdict.h"
#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

bool Expected(std::string_view body) {
    constexpr std::string_view kKey = "StatusCode=";
    while (true) {
        const auto lf = body.find('\n');
        std::string_view line = body.substr(0, lf);
        if (line.starts_with(kKey)) {
            line.remove_prefix(kKey.size());
            return line == "200" || line.starts_with("200\r");
        }
        if (lf == std::string_view::npos) return false;
        body.remove_prefix(lf + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    if (BrokerAdmits(body) != Expected(body)) std::abort();
    return 0;
}
