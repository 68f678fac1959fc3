#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Sockets.h"

class TextStream;
class VqDevice;
class VqJspResponse;
struct tagREQUEST;

// The network layer of a module: one TCP connection per request to the broker or another HTTP
// endpoint, direct or through the configured HTTP or SOCKS 5 proxy, plain or over TLS.
class VqNetUtil {
public:
    static constexpr std::size_t kBufferSize = 64000;
    static constexpr std::size_t kLastStatusSize = 128;
    // Modes of ConnectRequest.
    static constexpr int kModeNormal = 0;
    static constexpr int kModeSendOnly = 1;
    static constexpr int kModeRelayProbe = 2;

    // In kModeRelayProbe, szPath holds the probe's first seven bytes (zero bytes allowed).
    // In both relay modes a sink asks for the relay's answer: its first line (kModeSendOnly) or
    // its first twelve bytes (kModeRelayProbe) go to the sink by the request's deadline, and
    // nothing at all is a failure (-1). Without a sink they only send.
    // What happened (route, address, status, why it failed) is in LastRequestOutcome().
    // Short form: a new socket, closed by the call.
    int ConnectRequest(const char* szHost, std::uint16_t nPort, char* szPath, TextStream* pSink,
                       tagREQUEST* pRequest, bool bSSL, bool bConnectTunnel, bool bRaw, int nMode, bool bUpload);
    int ConnectRequest(const char* szHost, std::uint16_t nPort, char* szPath, TextStream* pSink,
                       tagREQUEST* pRequest, bool bSSL, bool bConnectTunnel, bool bRaw, int nMode, bool bUpload,
                       socket_t* pSocket, bool bKeepOpen);

    // Fetches path and parses the broker answer: 0, the request's -1, or 205 for a non-broker answer.
    int GetUrlData(const char* host, int port, const char* path, VqJspResponse* response, bool bSSL);

    bool EstablishProxyConnect(const char* host, int port, const char* auth, socket_t s);
    bool EstablishSocksConnect(const char* host, int port, socket_t s);
    int SendRecvBuffer(socket_t s, char* buffer, int length, int size);
    static int Encode64(const unsigned char* in, int inLength, char* out, int outSize, int* needed);

    void SetLastStatus(const char* text);
    // Status line of the answer read by this object's last request (whatever its status, a
    // proxy's refusal of the tunnel included), or null when that request read none. Every
    // request starts by clearing it.
    const char* GetLastStatus() const { return m_bHasLastStatus ? m_szLastStatus : nullptr; }

private:
    // Notes an intermediate proxy named by the Server or Via line of received, once.
    void DiscoverProxy(const char* received, bool socks);

    char m_szLastStatus[kLastStatusSize] = {};
    bool m_bHasLastStatus = false;
};

// The line of text that starts with name followed by ":" (first occurrence, case-sensitive),
// up to but not including the next line feed; none when name does not occur.
std::optional<std::string> GetHeaderLine(const char* text, const char* name);

// The device whose proxy fields and credentials every request of this library uses: the first
// device handed to the library.
void SetCurrentDevice(VqDevice* device);
VqDevice* CurrentDevice();
// A device that goes away stops being current (the next one handed to the library takes over).
void ForgetCurrentDevice(VqDevice* device);

// Client version of this library's requests ("3.8" or "3.6.0" by flavor).
const char* ClientVersion();

// Seconds a whole request may take, and any one wait outside a request (setting NetTimeout,
// default 60).
int NetTimeoutSeconds();
