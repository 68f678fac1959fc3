#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <future>
#include <thread>

#include "platform/NamedWindow.h"
#include "platform/OwnedHandle.h"
#include "platform/WindowsError.h"
#include "platform/WindowsText.h"

namespace platform {

namespace {

// RegisterClass takes no longer class names.
constexpr std::size_t kMaxClassName = 256;
// Creators of one name take turns: the check for a live window and the creation are one step.
constexpr std::chrono::milliseconds kCreateLockTimeout{5'000};

using Clock = std::chrono::steady_clock;

HANDLE H(const OwnedHandle& handle) { return reinterpret_cast<HANDLE>(handle.Get()); }
OwnedHandle Own(HANDLE handle) { return OwnedHandle(handle ? reinterpret_cast<OwnedHandle::Value>(handle) : OwnedHandle::kNone); }

bool Usable(std::string_view part) { return !part.empty() && part.find('\0') == std::string_view::npos; }

struct WideName {
    std::wstring windowClass;
    std::wstring title;
};

std::optional<WideName> Name(std::string_view windowClass, std::string_view title) {
    if (!Usable(windowClass) || !Usable(title)) return std::nullopt;
    WideName name{WideText(windowClass), WideText(title)};
    if (name.windowClass.empty() || name.windowClass.size() >= kMaxClassName || name.title.empty()) return std::nullopt;
    return name;
}

HWND FindLive(const WideName& name) { return ::FindWindowW(name.windowClass.c_str(), name.title.c_str()); }

// The lock of a class and title: a hash names it, as a name may be longer than an object's. Two
// names that share a hash only take turns needlessly.
OwnedHandle CreateLock(std::string_view windowClass, std::string_view title) {
    std::uint64_t hash = 14695981039346656037ull;
    const auto mix = [&hash](std::string_view text) {
        for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
    };
    mix(windowClass);
    mix(std::string_view("\0", 1));
    mix(title);
    wchar_t name[64];
    std::swprintf(name, std::size(name), L"Local\\vq.window.%016llx", static_cast<unsigned long long>(hash));
    return Own(::CreateMutexW(nullptr, FALSE, name));
}

// The module that holds this code registers the class, also when that is a DLL.
HINSTANCE ThisModule() {
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

}  // namespace

struct NamedWindow::Native {
    Handler handler;
    OwnedHandle stop;  // an event: set once to end the thread
    std::atomic<bool> stopping{false};
    std::thread thread;

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Run(WideName name, std::promise<int> created);
    void Command(HWND window, WPARAM command);
    void Handle(WPARAM command);
};

LRESULT CALLBACK NamedWindow::Native::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* native = reinterpret_cast<Native*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_COMMAND && native) {
        native->Command(window, wParam);
        return 0;
    }
    // Only the owner ends its window: a WM_CLOSE from outside is ignored.
    if (message == WM_CLOSE) return 0;
    return ::DefWindowProcW(window, message, wParam, lParam);
}

void NamedWindow::Native::Run(WideName name, std::promise<int> created) {
    const HINSTANCE module = ThisModule();
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &WindowProc;
    windowClass.hInstance = module;
    windowClass.lpszClassName = name.windowClass.c_str();
    // Windows of one class in one process share its registration.
    if (!::RegisterClassExW(&windowClass) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        created.set_value(ErrnoFromWindows(::GetLastError()));
        return;
    }
    // Top-level, never shown: FindWindow does not see message-only windows.
    HWND window = ::CreateWindowExW(WS_EX_TOOLWINDOW, name.windowClass.c_str(), name.title.c_str(), WS_OVERLAPPED,
                                    CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                    module, this);
    if (!window) {
        created.set_value(ErrnoFromWindows(::GetLastError()));
        return;
    }
    created.set_value(0);
    const HANDLE stopEvent = H(stop);
    while (!stopping) {
        const DWORD woke = ::MsgWaitForMultipleObjectsEx(1, &stopEvent, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (woke != WAIT_OBJECT_0 + 1) break;
        MSG message;
        // One message at a time, so that a stop waits for the handler in progress only.
        while (!stopping && ::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
    }
    ::DestroyWindow(window);
}

void NamedWindow::Native::Command(HWND window, WPARAM command) {
    // A sent message overtakes the posted ones: those queued before it are handled first.
    if (::InSendMessage()) {
        MSG queued;
        while (!stopping && ::PeekMessageW(&queued, window, WM_COMMAND, WM_COMMAND, PM_REMOVE | PM_QS_POSTMESSAGE))
            Handle(queued.wParam);
    }
    Handle(command);
}

void NamedWindow::Native::Handle(WPARAM command) {
    try {
        handler(static_cast<std::uint32_t>(command));
    } catch (...) {
        // A throwing handler must not end the window's thread (and the process with it).
    }
}

std::optional<std::string> NamedWindow::EndpointPath(std::string_view, std::string_view) { return std::nullopt; }

std::unique_ptr<NamedWindow> NamedWindow::Create(std::string_view windowClass, std::string_view title,
                                                 Handler handler) {
    return TryCreate(windowClass, title, std::move(handler)).window;
}

NamedWindow::Created NamedWindow::TryCreate(std::string_view windowClass, std::string_view title, Handler handler) {
    const auto failed = [](int error) { return Created{nullptr, false, error}; };
    const auto name = Name(windowClass, title);
    if (!handler || !name) return failed(EINVAL);
    const OwnedHandle lock = CreateLock(windowClass, title);
    if (!lock) return failed(ErrnoFromWindows(::GetLastError()));
    const DWORD locked = ::WaitForSingleObject(H(lock), WaitMilliseconds(kCreateLockTimeout));
    // An abandoned lock only means a creator died; the window list itself is the truth.
    if (locked != WAIT_OBJECT_0 && locked != WAIT_ABANDONED) return failed(locked == WAIT_TIMEOUT ? ETIMEDOUT : EIO);
    struct Unlock {
        HANDLE mutex;
        ~Unlock() { ::ReleaseMutex(mutex); }
    } unlock{H(lock)};

    if (FindLive(*name)) return {nullptr, true, EEXIST};
    auto native = std::make_unique<Native>();
    native->handler = std::move(handler);
    native->stop = Own(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!native->stop) return failed(ErrnoFromWindows(::GetLastError()));
    std::promise<int> created;
    auto result = created.get_future();
    native->thread = std::thread([n = native.get(), wide = *name, p = std::move(created)]() mutable {
        n->Run(std::move(wide), std::move(p));
    });
    if (const int error = result.get(); error != 0) {
        native->thread.join();
        return failed(error);
    }
    return {std::unique_ptr<NamedWindow>(new NamedWindow(std::move(native))), false, 0};
}

NamedWindow::NamedWindow(std::unique_ptr<Native> native) : m_native(std::move(native)) {}

NamedWindow::~NamedWindow() {
    m_native->stopping = true;
    ::SetEvent(H(m_native->stop));
    if (m_native->thread.joinable()) m_native->thread.join();
}

bool NamedWindow::Find(std::string_view windowClass, std::string_view title) {
    const auto name = Name(windowClass, title);
    return name && FindLive(*name);
}

NamedWindow::Delivery NamedWindow::PostCommand(std::string_view windowClass, std::string_view title,
                                               std::uint32_t command) {
    const auto name = Name(windowClass, title);
    if (!name) return Delivery::Failed;
    const HWND window = FindLive(*name);
    if (!window) return Delivery::NoWindow;
    const auto deadline = Clock::now() + kPostTimeout;
    for (;;) {
        if (::PostMessageW(window, WM_COMMAND, command, 0)) return Delivery::Delivered;
        const DWORD error = ::GetLastError();
        if (error == ERROR_INVALID_WINDOW_HANDLE) return Delivery::NoWindow;
        if (error != ERROR_NOT_ENOUGH_QUOTA) return Delivery::Failed;
        // A full queue: its owner stopped taking messages, perhaps only for a moment.
        const auto now = Clock::now();
        if (now >= deadline) return Delivery::Busy;
        std::this_thread::sleep_for(std::min<Clock::duration>(kBusyRetry, deadline - now));
    }
}

NamedWindow::Delivery NamedWindow::SendCommand(std::string_view windowClass, std::string_view title,
                                               std::uint32_t command, std::chrono::milliseconds timeout) {
    const auto name = Name(windowClass, title);
    if (!name) return Delivery::Failed;
    const HWND window = FindLive(*name);
    if (!window) return Delivery::NoWindow;
    DWORD_PTR answer = 0;
    if (::SendMessageTimeoutW(window, WM_COMMAND, command, 0, SMTO_NORMAL | SMTO_ABORTIFHUNG, WaitMilliseconds(timeout),
                              &answer)) {
        return Delivery::Delivered;
    }
    switch (::GetLastError()) {
        case ERROR_INVALID_WINDOW_HANDLE: return Delivery::NoWindow;
        case ERROR_TIMEOUT:
        case ERROR_SUCCESS: return Delivery::TimedOut;  // a hung window fails at once, saying no more
        default: return Delivery::Failed;
    }
}

}  // namespace platform
