/*
 * Answers the device's questions about this machine. It resolves the host name to its first IPv4
 * address and makes a machine identifier from the node field of a UUID. CreateUID first logs the
 * system version and every adapter. It then builds a time-based UUID on the first hardware
 * address, or on a random node (marked "-loc"), or takes a random UUID when no adapter list is
 * available. Results reach caller buffers through CopyOut.
 */
#include "runtime/HostIdentity.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/NetworkAdapters.h"
#include "platform/Sockets.h"
#include "platform/SystemVersion.h"
#include "platform/Uuid.h"
#include "runtime/VqLog.h"

namespace {

constexpr std::size_t kHostNameSize = 256;
// These are the statuses of MadeUuid. CreateUID writes an identifier only for kUuidOk and
// kUuidLocalOnly, and any other status just logs a banner.
constexpr int kUuidOk = 0;
constexpr int kUuidLocalOnly = 1824;
constexpr int kUuidNoAddress = 1739;
constexpr int kUuidFailed = -1;
// The node field is the last group of a UUID's text form, 12 hex digits, so the identifier is the
// text's last 12 characters.
constexpr std::size_t kNodeDigits = 12;
constexpr char kLocalSuffix[] = "-loc";
constexpr char kBanner[] = "!!!======================================================================!!!";

VqLog* Log() { return VqLog::GetInstance(); }

void CopyOut(std::span<char> out, const std::string& text) {
    if (out.empty()) return;
    // Truncates to fit and always terminates a nonempty buffer. For example, a 20-character text
    // into 16 bytes keeps 15 characters and puts the zero at index 15, and an empty span gets
    // nothing.
    const std::size_t n = std::min(text.size(), out.size() - 1);
    std::memcpy(out.data(), text.data(), n);
    out[n] = '\0';
}

void LogSystemVersion() {
    const platform::SystemVersion version = platform::CurrentSystemVersion();
    Log()->Log("windows major version ", version.major, 3);
    Log()->Log("windows minor ", version.minor, 3);
}

bool IsHardwareAddress(const platform::NetworkAdapter& a) {
    // Only an address of exactly kNodeSize bytes with at least one nonzero byte counts, so empty
    // or all-zero adapter addresses are skipped.
    return a.address.size() == platform::kNodeSize &&
           std::any_of(a.address.begin(), a.address.end(), [](std::uint8_t b) { return b != 0; });
}

struct MadeUuid {
    int status = kUuidFailed;
    platform::Uuid uuid{};
};

// The time-based UUID takes the first adapter's hardware address as its node, also when the
// list overflowed (its first cards are kept); without one the node is random and the
// identifier is only unique on this machine.
MadeUuid MakeSequential(const platform::AdapterList& list) {
    MadeUuid made;
    for (const auto& a : list.adapters) {
        if (!IsHardwareAddress(a)) continue;
        if (auto u = platform::MakeTimeUuid(std::span<const std::uint8_t, platform::kNodeSize>(a.address.data(),
                                                                                               platform::kNodeSize))) {
            made = {kUuidOk, *u};
        }
        // The first hardware address decides. If MakeTimeUuid fails on it, made stays kUuidFailed
        // and no random node is tried.
        return made;
    }
    // This is reached only when no adapter has a hardware address. The random node is why the
    // result is marked local-only.
    if (auto node = platform::MakeRandomNode()) {
        if (auto u = platform::MakeTimeUuid(*node)) made = {kUuidLocalOnly, *u};
    }
    return made;
}

}  // namespace

int GetIPOf(const char* hostName, std::span<char> out) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    // Start runs before each resolver call here and in GetIP, since either entry point may be the
    // first one used.
    platform::sockets::Start();
    const int rc = ::getaddrinfo(hostName, nullptr, &hints, &res);
    if (rc != 0 || !res) {
        Log()->Log("GetIP: WSALastError", rc, 3);
        // A zero code with no result still reports a failure, as EAI_NONAME.
        return rc != 0 ? rc : EAI_NONAME;
    }
    // hints asked for AF_INET only, so the first result holds a sockaddr_in. Any later results are
    // ignored.
    const auto* sin = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
    const auto* b = reinterpret_cast<const unsigned char*>(&sin->sin_addr);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    ::freeaddrinfo(res);
    CopyOut(out, text);
    return 0;
}

int GetIP(std::span<char> out) {
    char name[kHostNameSize] = {};
    platform::sockets::Start();
    // Passing one byte less than the zeroed buffer keeps a final zero even if the name is cut
    // short.
    if (::gethostname(name, sizeof name - 1) != 0) {
        Log()->Log("GetIP: WSALastError", errno, 3);
        return errno;
    }
    return GetIPOf(name, out);
}

bool FindAdapterAddress(const char* text) {
    const platform::AdapterList list = platform::ListNetworkAdapters();
    // Without an adapter list nothing is logged per adapter, and false is returned.
    if (!list.available) {
        Log()->Log("Unable to load dll", 1);
        return false;
    }
    Log()->Log("Found function GetAdaptersInfo", 3);
    // An overflowing list is reported, not walked, as the adapter query itself would.
    if (list.error != 0) {
        Log()->Log("GetAdaptersInfo() error: ", list.error, 3);
        return false;
    }
    Log()->Log("GetAdaptersInfo() success.", 3);
    bool found = false;
    for (std::size_t i = 0; i < list.adapters.size(); ++i) {
        const auto& a = list.adapters[i];
        Log()->Log(i + 1 < list.adapters.size() ? "Not last adapter..." : "Last adapter", 3);
        std::string address;
        for (std::uint8_t byte : a.address) {
            char hex[3];
            // Each byte becomes two lowercase hex digits, so the bytes 0A 1B give "0a1b". The
            // joined text is then searched for as a substring of text.
            std::snprintf(hex, sizeof hex, "%.2x", byte);
            address += hex;
        }
        if (text && std::strstr(text, address.c_str())) found = true;
        Log()->Log("adaptor #: ", i + 1, 3);
        Log()->Log("address  ", address.c_str(), 3);
        Log()->Log("name     ", a.name.c_str(), 3);
        Log()->Log("descript.", a.description.c_str(), 3);
        Log()->Log("type     : ", a.type, 3);
    }
    return found;
}

int CreateUID(std::span<char> out) {
    LogSystemVersion();
    // This is called for its log of the adapters; its result is not used.
    FindAdapterAddress("test");

    // The adapter list is queried again here, independently of the one FindAdapterAddress logged.
    const platform::AdapterList list = platform::ListNetworkAdapters();
    MadeUuid made;
    if (list.available) {
        Log()->Log("Found function UuidCreateSequential", 3);
        made = MakeSequential(list);
    } else {
        Log()->Log("Did not find function UuidCreateSequential. Using UuidCreate.", 3);
        // With no adapter list a fully random UUID is used with status kUuidOk, so its last 12
        // digits become the identifier without "-loc".
        if (auto u = platform::MakeRandomUuid()) made = {kUuidOk, *u};
    }

    if (made.status == kUuidOk || made.status == kUuidLocalOnly) {
        if (made.status == kUuidLocalOnly) Log()->Log("RPC_S_UUID_LOCAL_ONLY", 3);
        const std::string text = platform::UuidToString(made.uuid);
        // For a UUID text ending in "-0a1b2c3d4e5f" the identifier is "0a1b2c3d4e5f", and
        // "0a1b2c3d4e5f-loc" when the node was random.
        std::string id = text.substr(text.size() - kNodeDigits);
        if (made.status == kUuidLocalOnly) {
            Log()->Log("UID: RPC_S_UUID_LOCAL_ONLY", 3);
            id += kLocalSuffix;
        }
        // kMachineUidMin is 17, which fits 12 digits, the four characters of "-loc" and the
        // terminator. A smaller buffer is left untouched.
        if (out.size() >= kMachineUidMin) CopyOut(out, id);
    } else {
        Log()->Log(kBanner, 3);
        Log()->Log(made.status == kUuidNoAddress ? "UID: RPC_S_UUID_NO_ADDRESS" : "UID: Unknown error", 3);
        Log()->Log(kBanner, 3);
    }
    // The result is 0 even on failure. Callers tell failure by an unchanged out, which is why
    // VqDevice clears its buffer first.
    return 0;
}
