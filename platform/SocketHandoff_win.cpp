#include "platform/SocketHandoff.h"

#include <windows.h>

#include <cerrno>

#include "platform/OwnedHandle.h"

namespace platform::handoff {

namespace {

HANDLE H(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

SendResult Fail(SendResult::Outcome outcome, DWORD error) {
    SendResult r;
    r.outcome = outcome;
    r.errorNumber = static_cast<int>(error);
    return r;
}

}  // namespace

std::optional<std::string> Dir() { return std::nullopt; }

std::optional<std::string> EndpointPath(pid_t) { return std::nullopt; }

SendResult SendSocket(pid_t pid, socket_t s, std::size_t, std::chrono::milliseconds) {
    // Inheritable, as the receiver's own handles of its sockets may be.
    HANDLE opened = pid > 0 ? ::OpenProcess(PROCESS_DUP_HANDLE, TRUE, static_cast<DWORD>(pid)) : nullptr;
    if (!opened) return Fail(SendResult::Outcome::NoEndpoint, pid > 0 ? ::GetLastError() : ERROR_INVALID_PARAMETER);
    const OwnedHandle receiver(reinterpret_cast<OwnedHandle::Value>(opened));
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), H(static_cast<std::intptr_t>(s)), opened, &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS))
        return Fail(SendResult::Outcome::SendFailed, ::GetLastError());
    SendResult r;
    r.outcome = SendResult::Outcome::Delivered;
    // Handle values are kept within 32 bits, so that 32-bit processes can hold them too.
    r.received = static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(copy));
    return r;
}

socket_t AdoptSocket(std::int32_t received) {
    const socket_t raw = static_cast<socket_t>(static_cast<std::intptr_t>(received));
    WSAPROTOCOL_INFOW info{};
    if (received <= 0 || !sockets::Start() || ::WSADuplicateSocketW(raw, ::GetCurrentProcessId(), &info) != 0) {
        errno = ENOTSOCK;
        return INVALID_SOCKET;
    }
    const socket_t adopted = ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (adopted == INVALID_SOCKET) {
        errno = ENOTSOCK;
        return INVALID_SOCKET;
    }
    // A real socket closes as one; the bare duplicate Wine gives is closed as a handle.
    if (::closesocket(raw) != 0) ::CloseHandle(H(received));
    return adopted;
}

}  // namespace platform::handoff
