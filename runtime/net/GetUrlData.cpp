/*
 * Fetches a path from host and port through ConnectRequest into a TextStream, then has the
 * response object build itself from that stream.
 */
#include <string>

#include "runtime/VqLog.h"
#include "runtime/net/TextStream.h"
#include "runtime/net/VqJspResponse.h"
#include "runtime/net/VqNetUtil.h"

int VqNetUtil::GetUrlData(const char* host, int port, const char* path, VqJspResponse* response, bool bSSL) {
    TextStream stream;
    std::string target = path ? path : "";
    const int result = ConnectRequest(host, static_cast<std::uint16_t>(port), target.data(), &stream, nullptr, bSSL,
                                      false, false, kModeNormal, false);
    VqLog::GetInstance()->Log("GetUrlData returned ", result, 4);
    if (result != 0) return result;
    // A nonzero ConnectRequest code is returned unchanged, while a null response or a failing
    // BuildResponse both give 205.
    if (!response || response->BuildResponse(stream) != 0) return 205;
    return 0;
}
