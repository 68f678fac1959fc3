// The proxy address parsers over arbitrary text: the proxy variables (four values split at line
// feeds: http_proxy, https_proxy, all_proxy, no_proxy) and the per-scheme list form, read by the
// browser's name rule and by exact keys. A list made from the variables carries no credentials,
// and each entry that kept credentials reads back from it; no host outgrows its field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/Flavor.h"
#include "runtime/VqDevice.h"
#include "runtime/net/NoProxy.h"
#include "runtime/net/ProxyEnvironment.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

constexpr std::size_t kHostField = 128;
constexpr int kMaxPort = 65535;
constexpr std::size_t kValues = 4;

// Reads one entry; aborts on a result or field that the callers could not hold.
int CheckedParse(std::string_view list, const char* scheme, bool exactKeys) {
    char host[kHostField];
    std::memset(host, 'x', sizeof host);
    int port = -7;
    const int result = VqDevice::ParseProxyList(list, scheme, exactKeys, host, &port);
    if (result < -2 || result > 1) std::abort();
    if (::strnlen(host, sizeof host) >= sizeof host) std::abort();
    if (result == -1 && port != 0) std::abort();
    if (result >= 0 && port < 0) std::abort();
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    for (bool exact : {false, true})
        for (const char* scheme : {"http", "https", "socks", "", "="}) CheckedParse(text, scheme, exact);

    std::string values[kValues];
    std::size_t start = 0;
    for (std::size_t i = 0; i < kValues && start <= text.size(); ++i) {
        const std::size_t end = i + 1 < kValues ? text.find('\n', start) : std::string_view::npos;
        values[i] = std::string(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    ProxyEnvironment env;
    ProxyEnvironment::FromValues(values[0].c_str(), values[1].c_str(), values[2].c_str(), env, values[3].c_str());
    const std::string& list = env.List();
    if (list.find('@') != std::string::npos) std::abort();
    using Scheme = ProxyEnvironment::Scheme;
    const std::pair<Scheme, const char*> schemes[] = {
        {Scheme::Http, "http"}, {Scheme::Https, "https"}, {Scheme::Socks, "socks"}};
    for (const auto& [scheme, key] : schemes) {
        const int result = CheckedParse(list, key, true);
        if (!env.Credentials(scheme).empty() && result != 1) std::abort();
        if (result == 1) {
            char host[kHostField] = {};
            int port = 0;
            VqDevice::ParseProxyList(list, key, true, host, &port);
            if (host[0] == '\0' || port < 1 || port > kMaxPort) std::abort();
        }
    }

    const std::string_view noProxy = values[3];
    for (const std::string& host : values) NoProxyMatches(noProxy, host);
    if (NoProxyMatches(noProxy, "") || NoProxyMatches("", values[0])) std::abort();
    if (noProxy == "*" && !NoProxyMatches(noProxy, "any.example")) std::abort();
    return 0;
}
