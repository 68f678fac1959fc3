// Header lines and status lines from received text of any content.
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/Flavor.h"
#include "runtime/net/VqNetUtil.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first bytes up to a zero name the header; the rest is the answer.
    const std::string all(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = all.find('\0');
    const std::string name = cut == std::string::npos ? std::string("Server") : all.substr(0, cut);
    const std::string text = cut == std::string::npos ? all : all.substr(cut + 1);
    GetHeaderLine(text.c_str(), name.c_str());
    GetHeaderLine(text.c_str(), "Via");
    VqNetUtil util;
    util.SetLastStatus(text.c_str());
    // A status text with no terminator in reach of the status buffer.
    std::string bounded = text.substr(0, 200);
    util.SetLastStatus(bounded.c_str());
    return 0;
}
