// The relay's reading of the broker's answer body: it admits only when the body's first line
// is "StatusCode=" and exactly "200"; compared here with a plain reading of that first line.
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
    std::string_view line = body.substr(0, body.find('\n'));
    if (!line.starts_with(kKey)) return false;
    line.remove_prefix(kKey.size());
    return line == "200" || line.starts_with("200\r");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    if (BrokerAdmits(body) != Expected(body)) std::abort();
    return 0;
}
