// Placeholder until the request layer lands.
#include "runtime/net/VqNetUtil.h"
#include "runtime/net/VqJspResponse.h"
#include "runtime/net/UploadBody.h"

int VqNetUtil::ConnectRequest(const char*, std::uint16_t, char*, TextStream*, tagREQUEST*, bool, bool, bool, int,
                              bool) {
    return -1;
}
int VqNetUtil::ConnectRequest(const char*, std::uint16_t, char*, TextStream*, tagREQUEST*, bool, bool, bool, int,
                              bool, socket_t*, bool) {
    return -1;
}
int VqNetUtil::GetUrlData(const char*, int, const char*, VqJspResponse*, bool) { return -1; }
void VqNetUtil::SetLastStatus(const char*) {}
std::optional<std::string> GetHeaderLine(const char*, const char*) { return std::nullopt; }
namespace {
VqDevice* g_device = nullptr;
}
void SetCurrentDevice(VqDevice* device) {
    if (!g_device) g_device = device;
}
VqDevice* CurrentDevice() { return g_device; }
const char* ClientVersion() { return "3.6.0"; }
int NetTimeoutSeconds() { return 60; }
VqJspResponse::~VqJspResponse() = default;
int VqJspResponse::BuildResponse(const TextStream&) { return -1; }
void VqJspResponse::ParseDetails() {}
const char* VqJspResponse::GetDetails(const char*) { return nullptr; }
bool VqJspResponse::IsStatusOK() const { return false; }
int GetUploadSize(const char*) { return 0; }
int SendUploadBody(char*, int, socket_t, const char*) { return 0; }
