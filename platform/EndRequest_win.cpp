#include "platform/EndRequest.h"

#include <windows.h>

#include <atomic>

#include "platform/OwnedHandle.h"

namespace platform {

namespace {

// The console's handler runs on a thread of its own and knows no object: the event it sets is
// the process's one end request.
std::atomic<HANDLE> g_asked{nullptr};

BOOL WINAPI OnConsoleEvent(DWORD) {
    if (HANDLE asked = g_asked.load()) ::SetEvent(asked);
    return TRUE;
}

}  // namespace

struct EndRequest::Native {
    OwnedHandle asked;
};

EndRequest::EndRequest(std::unique_ptr<Native> native) : m_native(std::move(native)) {}

EndRequest::~EndRequest() {
    g_asked.store(nullptr);
    ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
}

std::unique_ptr<EndRequest> EndRequest::Install(int* error) {
    auto native = std::make_unique<Native>();
    native->asked.Reset(reinterpret_cast<OwnedHandle::Value>(::CreateEventW(nullptr, TRUE, FALSE, nullptr)));
    if (!native->asked || native->asked.Get() == 0) {
        if (error) *error = static_cast<int>(::GetLastError());
        return nullptr;
    }
    g_asked.store(reinterpret_cast<HANDLE>(native->asked.Get()));
    // Without a console there is no console event to take; the end then comes through Ask.
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    return std::unique_ptr<EndRequest>(new EndRequest(std::move(native)));
}

void EndRequest::Ask() { ::SetEvent(reinterpret_cast<HANDLE>(m_native->asked.Get())); }

void EndRequest::Wait() { ::WaitForSingleObject(reinterpret_cast<HANDLE>(m_native->asked.Get()), INFINITE); }

}  // namespace platform
