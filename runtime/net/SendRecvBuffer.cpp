#include <cstring>
#include <span>
#include <string>

#include "runtime/VqLog.h"
#include "runtime/net/SocksReply.h"
#include "runtime/net/TunnelIo.h"
#include "runtime/net/VqNetUtil.h"

namespace {
constexpr int kErrorLevel = 1;
constexpr int kTraceLevel = 3;

// The logged copy of a message: text up to its first zero byte, except that a username/password
// request keeps nothing but its version byte.
std::string LoggedCopy(const char* buffer, int length) {
    if (length <= 0) return {};
    if (static_cast<unsigned char>(buffer[0]) == SocksReply::kAuthVersion)
        return std::string(1, buffer[0]) + " (user name and password left out)";
    return std::string(buffer, ::strnlen(buffer, static_cast<std::size_t>(length)));
}
}  // namespace

int VqNetUtil::SendRecvBuffer(socket_t s, char* buffer, int length, int size) {
    VqLog* log = VqLog::GetInstance();
    if (length < 0 || size < 0 || !tunnelio::SendAll(s, {buffer, static_cast<std::size_t>(length)})) {
        log->Log("SendRecvBuffer(): error on send", kErrorLevel);
        return -1;
    }
    log->Log("SendRecvBuffer() sent", LoggedCopy(buffer, length).c_str(), kTraceLevel);
    log->Log("SendRecvBuffer read", kTraceLevel);
    const int n = tunnelio::ReceiveSome(s, {buffer, static_cast<std::size_t>(size)});
    if (n < 0) log->Log("SendRecvBuffer(): recv error, nRet", -1, kErrorLevel);
    return n;
}
