// The answer-building helpers of VqPeerModule.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "sealkit/sealkit.h"
#include "framework/LogMask.h"
#include "framework/PairScanner.h"
#include "framework/VqLookupTable.h"
#include "framework/VqPeerModule.h"
#include "runtime/tagREQUEST.h"
#include "platform/RegularFile.h"
#include "platform/ShellOpen.h"
#include "platform/Sockets.h"
#include "runtime/VqLog.h"
#include "runtime/net/VqJspResponse.h"
#include "runtime/VqSettings.h"

namespace {

// Header line of the error answer; its value is the status number.
constexpr char kErrorStatusHeader[] = "Status";
// GetRedirectURL builds its answer as prefix + destination + suffix and trims the destination so
// that all three and a terminator fit in kRedirectTextSize.
constexpr char kRedirectPrefix[] = "HTTP/1.0 302 Found\nLocation: ";
constexpr char kRedirectSuffix[] = "?";
// ParseResponse hands these to ScanPairs, so a field ends at either "&" or a line break.
constexpr std::string_view kResponseSeparators = "&\n";
// MakeContentEntry keeps the comma-separated list of content names under this settings key.
constexpr char kContentListKey[] = "ContentVersions";
// GetSetting is asked for this text as its default, and MakeContentEntry reads it as an empty
// list.
constexpr char kUnsetSetting[] = "0";
// HelpPagePath strips this extension, matched without regard to case, from the help file's name to
// get its folder under kHelpFolder.
constexpr std::string_view kHelpExtension = ".chm";
constexpr char kHelpFolder[] = "doc";
// "%ld" of a time in seconds, with its terminator.
constexpr std::size_t kSecondsTextSize = 21;

// Logs only when a VqLog instance exists; every caller here passes a level (3 or 4) as the last
// argument.
template <class... Args>
void Trace(Args... args) {
    if (VqLog* log = VqLog::GetInstance()) log->Log(args...);
}

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};
using MallocText = std::unique_ptr<char, FreeDeleter>;

// Returns a zero-filled malloc block of size bytes holding at most size - 1 bytes of text, so with
// a size above zero the copy stays terminated; null when calloc fails, and MallocText releases
// such blocks with free.
char* MallocCopy(std::string_view text, std::size_t size) {
    char* out = static_cast<char*>(std::calloc(size, 1));
    if (out && !text.empty()) std::memcpy(out, text.data(), std::min(text.size(), size - 1));
    return out;
}

// Each byte is cast to unsigned char before tolower, since a negative char value is undefined
// input to it.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// The answer is always a 200 response: the real status travels in the Status header line and the
// message in an html body. snprintf cuts the whole text to kErrorTextSize - 1 characters, and the
// result is null when malloc fails.
char* VqPeerModule::GetCgiErrorReturn(const char* message, int status) {
    Trace("RegturnCgiError: ", message, 3);
    char* out = static_cast<char*>(std::malloc(kErrorTextSize));
    if (out) {
        std::snprintf(out, kErrorTextSize, "HTTP/1.0 200 OK\n%s: %d\n\n<html>%s</html>\n", kErrorStatusHeader, status,
                      message ? message : "");
    }
    return out;
}

// A non-empty "target" CGI value, URL-decoded, wins over location; with neither, the answer is an
// empty zero-filled block. If decoding yields nothing, the destination stays empty and the answer
// redirects to "?" alone.
char* VqPeerModule::GetRedirectURL(const char* location) {
    std::string destination;
    const char* target = GetCgiValue("target");
    if (target && *target) {
        MallocText decoded(URLDecode(target, false));
        if (decoded) destination = decoded.get();
    } else if (location) {
        destination = location;
    } else {
        return MallocCopy({}, kRedirectTextSize);
    }
    // A line break would let the request add its own header lines to the answer.
    destination.resize(std::min(destination.find_first_of("\r\n"), destination.size()));
    // The room is the block less the terminator, the prefix's characters and the suffix's one "?",
    // so the finished text never needs truncating by MallocCopy.
    constexpr std::size_t kRoom = kRedirectTextSize - 1 - (sizeof kRedirectPrefix - 1) - (sizeof kRedirectSuffix - 1);
    destination.resize(std::min(destination.size(), kRoom));
    return MallocCopy(kRedirectPrefix + destination + kRedirectSuffix, kRedirectTextSize);
}

// The name joins the list only while the list stays under kContentListSize, but the value is
// written under name either way. A name already found anywhere in the list text is not appended
// again.
void VqPeerModule::MakeContentEntry(const char* name, const char* value) {
    if (!name || !*name || !value) return;
    VqSettings* settings = VqSettings::GetInstance();
    char text[kContentListSize] = {};
    settings->GetSetting(kContentListKey, kUnsetSetting, text);
    std::string list = text;
    const std::string_view entry = name;
    // While the setting still reads "0", the list starts with this name instead of having it
    // appended to "0".
    if (list == kUnsetSetting) {
        if (entry.size() < kContentListSize) list = entry;
    } else if (list.find(entry) == std::string::npos && list.size() + 1 + entry.size() < kContentListSize) {
        list.append(",").append(entry);
    }
    settings->WriteSetting(kContentListKey, list);
    settings->WriteSetting(name, value);
}

// The text is logged, with secrets masked, before the table is checked. Each pair is copied into
// the strings so that Insert gets terminated text, and ScanPairs is given kMaxParams as its cap.
void VqPeerModule::ParseResponse(const char* text, VqLookupTable* table) {
    if (!text || !*text) return;
    Trace("VqKxModule::ParseResponse: ", MaskSecretsForLog(text).c_str(), 3);
    if (!table) return;
    std::string key;
    std::string value;
    ScanPairs(text, kResponseSeparators, false, kMaxParams, [&](std::string_view k, std::string_view v) {
        key = k;
        value = v;
        table->Insert(key.c_str(), value.c_str());
    });
}

// Without a request there is no socket, so 0 (failure) is returned at once.
int VqPeerModule::SendBuffer(const char* data, unsigned long length) {
    if (!m_pRequest) {
        Trace("SendFile SOCKET_ERROR: ", EBADF, 3);
        return 0;
    }
    return SendBuffer(data, length, static_cast<int>(m_pRequest->m_socket));
}

// Returns 1 only once all length bytes have gone, looping over partial sends and retrying after
// EINTR. A zero length sends nothing and returns 1. A zero-byte send is logged as EPIPE.
int VqPeerModule::SendBuffer(const char* data, unsigned long length, int socket) {
    Trace("Want to send: ", length, 4);
    if (length > 0 && !data) return 0;
    unsigned long sent = 0;
    while (sent < length) {
        // A peer that has gone makes this an error instead of killing the host.
        const long n = platform::sockets::Send(static_cast<socket_t>(socket), data + sent, length - sent, false);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EPIPE;
            Trace("SendFile SOCKET_ERROR: ", error, 3);
            return 0;
        }
        Trace("Sent: ", n, 4);
        sent += static_cast<unsigned long>(n);
    }
    return 1;
}

// Only a regular file has its st_size reported; a pipe, a socket or a failed fstat gives 0.
long VqPeerModule::VqGetFileSize(int fileDescriptor) {
    struct stat st {};
    long size = 0;
    if (::fstat(fileDescriptor, &st) == 0 && S_ISREG(st.st_mode)) size = static_cast<long>(st.st_size);
    Trace("file size= ", size, 3);
    return size;
}

long VqPeerModule::VqGetFileSize(const char* path) {
    if (!path) return 0;
    // Looked at by name: opening a FIFO to ask would wait for its writer.
    const platform::RegularFile::Look look = platform::RegularFile::LookAt(path);
    // The size is capped at LONG_MAX so it cannot go negative where long is narrower than the
    // 64-bit size.
    const long size = look.kind == platform::RegularFile::Kind::Regular
                          ? static_cast<long>(std::min<std::uint64_t>(look.size, LONG_MAX))
                          : 0;
    Trace("file size= ", size, 3);
    return size;
}

// Returns 0 with size and modified filled in, or an errno value. When decoding yields nothing, a
// default Look is tested instead and a Missing kind returns EINVAL rather than ENOENT. Any kind
// other than Missing counts as found.
int VqPeerModule::VqGetFileModifyDateAndSize(const char* path, int& size, char* modified) {
    const MallocText decoded(URLDecode(path, false));
    const platform::RegularFile::Look look =
        decoded ? platform::RegularFile::LookAt(decoded.get()) : platform::RegularFile::Look{};
    if (look.kind == platform::RegularFile::Kind::Missing) {
        const int error = decoded ? ENOENT : EINVAL;
        Trace("Error getting modified date! Error is", error, 3);
        Trace("Path = ", decoded ? decoded.get() : "", 3);
        return error;
    }
    size = static_cast<int>(std::min<std::uint64_t>(look.size, INT_MAX));
    // modified gets the time as decimal seconds, at most kSecondsTextSize bytes with its
    // terminator.
    if (modified) std::snprintf(modified, kSecondsTextSize, "%lld", static_cast<long long>(look.modified));
    return 0;
}

void VqPeerModule::PerformDigestOnFile(const char* path, char* digest, int length) {
    if (!path || !digest || length <= 0) return;
    DigestFile(path, digest, length);
}

// For example, helpFile "C:\x\Guide.CHM" and page "intro/start.htm#top" give <current
// dir>/doc/Guide/intro/start.htm. The result is empty on null input, an unusable help name, any
// ".." part, or a page with no parts.
std::string VqPeerModule::HelpPagePath(const char* helpFile, const char* page) {
    if (!helpFile || !page) return {};
    std::string_view help = helpFile;
    // When there is no separator, npos + 1 wraps to 0 and the name is kept whole.
    help.remove_prefix(std::min(help.size(), help.find_last_of("/\\") + 1));
    // The strict ">" leaves a name that is only ".chm" as it is, rather than stripping it to an
    // empty name.
    if (help.size() > kHelpExtension.size() && EqualsNoCase(help.substr(help.size() - kHelpExtension.size()), kHelpExtension))
        help.remove_suffix(kHelpExtension.size());
    if (help.empty() || help == "." || help == "..") return {};

    std::error_code ec;
    std::filesystem::path result = std::filesystem::current_path(ec);
    if (ec) return {};
    result /= kHelpFolder;
    result /= std::string(help);
    // A topic may name a subfolder; nothing may climb out of the help folder.
    std::string_view topic = page;
    topic = topic.substr(0, topic.find('#'));
    bool any = false;
    while (!topic.empty()) {
        const std::size_t cut = std::min(topic.find_first_of("/\\"), topic.size());
        const std::string_view part = topic.substr(0, cut);
        topic.remove_prefix(std::min(topic.size(), cut + 1));
        // Empty and "." parts are skipped, so "a//./b" names the same page as "a/b".
        if (part.empty() || part == ".") continue;
        if (part == "..") return {};
        result /= std::string(part);
        any = true;
    }
    return any ? result.string() : std::string();
}

void VqPeerModule::LaunchHelp(const char* helpFile, const char* page) {
    const std::string path = HelpPagePath(helpFile, page);
    if (!path.empty()) platform::ShellOpen(path);
}

// A null response returns null without marking anything. A key with no details is logged and sets
// m_bDetailsMissing.
const char* VqPeerModule::GetJspDetails(VqJspResponse* response, const char* key) {
    if (!response) return nullptr;
    if (const char* value = response->GetDetails(key)) return value;
    VqLog::GetInstance()->Log("GetJspDetails - No Details for key: ", key, 3);
    m_bDetailsMissing = true;
    return nullptr;
}
