/*
 * Starts programs on Windows with CreateProcessW and follows them through a process handle.
 * StartWatchedProgram resolves a bare name against firstDirs with SearchPathW and builds a command
 * line whose arguments Quoted escapes for the C runtime. When any standard stream is redirected,
 * StreamHandle makes inheritable copies and InheritOnly limits inheritance to them; if the system
 * rejects that handle list, the start is retried without it. Reap polls the process handle with a
 * zero wait, and errors go out as errno values or negated Windows errors that SystemErrorText
 * turns back into text.
 */
#include <windows.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/OwnedHandle.h"
#include "platform/StartProgram.h"
#include "platform/WindowsError.h"
#include "platform/WindowsText.h"

namespace platform {

namespace {

HANDLE H(const OwnedHandle& handle) { return reinterpret_cast<HANDLE>(handle.Get()); }
// Own treats both null and INVALID_HANDLE_VALUE as no handle, since the calls used here fail with
// one or the other.
OwnedHandle Own(HANDLE handle) {
    return OwnedHandle(handle && handle != INVALID_HANDLE_VALUE ? reinterpret_cast<OwnedHandle::Value>(handle)
                                                                : OwnedHandle::kNone);
}

// One argument as the program's C runtime splits the command line again: quoted when it is
// empty or holds a blank or a quote; inside the quotes, a quote and the backslashes before it
// are escaped, and so are backslashes before the closing quote.
std::wstring Quoted(std::wstring_view arg) {
    // Example: abc stays as is, an empty argument becomes "", and a b becomes "a b".
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        // Backslashes are doubled only before a quote, which then gets one more. So a\"b (one
        // backslash, then a quote) becomes "a\\\"b", while C:\dir x keeps its single backslash as
        // "C:\dir x".
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, L'\\');
    return out + L"\"";
}

bool IsFile(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    // Folders are excluded, so a folder named like the program is not taken for it.
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A bare name in one of the given folders, ".exe" added when it has no extension.
std::optional<std::wstring> FindInFolders(const std::wstring& name, std::span<const std::filesystem::path> dirs) {
    for (const auto& dir : dirs) {
        wchar_t found[MAX_PATH];
        // Passing the folder as the search path confines SearchPathW to it. When found is too
        // small, it returns the size needed, so MAX_PATH or more counts as not found, as does 0.
        const DWORD length = ::SearchPathW(dir.wstring().c_str(), name.c_str(), L".exe", MAX_PATH, found, nullptr);
        if (length > 0 && length < MAX_PATH && IsFile(found)) return std::wstring(found, length);
    }
    return std::nullopt;
}

// What the program gets for one of its standard streams: an inheritable copy, or none to
// leave it without that stream.
OwnedHandle StreamHandle(int fd, DWORD standard, bool writing, int& error) {
    // error is only set on failure, never cleared, so the caller can make three calls and test
    // once.
    HANDLE source = nullptr;
    if (fd == StandardStreams::kNull) {
        // The NUL device is opened inheritable, so it needs no duplicate.
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        OwnedHandle null = Own(::CreateFileW(L"NUL", writing ? GENERIC_WRITE : GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
        if (!null) error = ErrnoFromWindows(::GetLastError());
        return null;
    }
    if (fd == StandardStreams::kInherit) {
        source = ::GetStdHandle(standard);
        // When the caller has no such stream, the program gets none either.
        if (!source || source == INVALID_HANDLE_VALUE) return {};
    } else {
        const intptr_t os = ::_get_osfhandle(fd);
        // _get_osfhandle gives -1 or -2 when the descriptor has no usable handle.
        if (os == -1 || os == -2) {
            error = EBADF;
            return {};
        }
        source = reinterpret_cast<HANDLE>(os);
    }
    HANDLE copy = nullptr;
    // The copy is made inheritable with the same access; the source handle is neither changed nor
    // closed.
    if (!::DuplicateHandle(::GetCurrentProcess(), source, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
        error = ErrnoFromWindows(::GetLastError());
    }
    // On failure copy stays null, so Own gives an empty handle alongside the error.
    return Own(copy);
}

// The attribute that lets the program inherit these handles and no others of the caller.
class InheritOnly {
public:
    // The first call only asks for the list's size, and the list then lives in m_storage. Any
    // failure leaves Get null, and the caller then starts the program without the list.
    explicit InheritOnly(std::vector<HANDLE> handles) : m_handles(std::move(handles)) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        m_storage.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_storage.data());
        if (size == 0 || !::InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
        m_list = list;
        // The attribute points at m_handles' array, which is kept for as long as the list.
        if (!::UpdateProcThreadAttribute(m_list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, m_handles.data(),
                                         m_handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
            ::DeleteProcThreadAttributeList(m_list);
            m_list = nullptr;
        }
    }
    ~InheritOnly() {
        if (m_list) ::DeleteProcThreadAttributeList(m_list);
    }
    // m_list points into m_storage, so a copy would point at the original's memory.
    InheritOnly(const InheritOnly&) = delete;
    InheritOnly& operator=(const InheritOnly&) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST Get() const { return m_list; }

private:
    std::vector<HANDLE> m_handles;
    std::vector<unsigned char> m_storage;
    LPPROC_THREAD_ATTRIBUTE_LIST m_list = nullptr;
};

}  // namespace

struct StartedProgram::Native {
    OwnedHandle process;
    pid_t pid = -1;
};

StartedProgram::StartedProgram(std::unique_ptr<Native> native) : m_native(std::move(native)) {}
StartedProgram::StartedProgram(StartedProgram&& other) noexcept = default;
// No zombies here: closing the handle lets a running program go.
StartedProgram::~StartedProgram() = default;

pid_t StartedProgram::Pid() const { return m_native ? m_native->pid : -1; }

int StartedProgram::ExitFd() const { return -1; }

std::optional<int> StartedProgram::Reap() {
    // A reaped or moved-from program has no handle and gives none.
    if (!m_native || !m_native->process) return std::nullopt;
    const HANDLE process = H(m_native->process);
    const DWORD state = ::WaitForSingleObject(process, 0);
    if (state == WAIT_TIMEOUT) return std::nullopt;
    DWORD code = 0;
    // A failed wait also ends the following, with the result -1.
    const bool known = state == WAIT_OBJECT_0 && ::GetExitCodeProcess(process, &code);
    m_native->process.Reset();
    m_native->pid = -1;
    // Nothing is known of how it ended.
    if (!known) return -1;
    return static_cast<int>(code);
}

StartOutcome StartWatchedProgram(std::string_view program, std::span<const std::string> args,
                                 std::span<const std::filesystem::path> firstDirs, StandardStreams streams) {
    // No file name holds a quote or a NUL: the first word of the command line is quoted as is.
    if (program.empty() || program.find_first_of(std::string_view("\"\0", 2)) != std::string_view::npos)
        return {ENOENT, std::nullopt};
    const std::wstring name = WideText(program);
    std::optional<std::wstring> application;
    // A name holding '/', '\' or a drive colon goes to CreateProcessW as is. A bare name not found
    // in firstDirs leaves application empty, so CreateProcessW takes the first word of the command
    // line and runs its own search.
    if (program.find_first_of("/\\:") == std::string_view::npos) application = FindInFolders(name, firstDirs);

    // The name is quoted without escaping, which works because quotes were refused above.
    std::wstring command = L"\"" + name + L"\"";
    for (const auto& arg : args) {
        // A NUL would end the command line there and silently drop what follows.
        if (arg.find('\0') != std::string::npos) return {EINVAL, std::nullopt};
        command += L" " + Quoted(WideText(arg));
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup.StartupInfo;
    DWORD flags = CREATE_NEW_PROCESS_GROUP;
    // Inheritance stays off unless a stream is redirected.
    BOOL inherit = FALSE;
    OwnedHandle in, out, err;
    std::optional<InheritOnly> only;
    if (streams.in != StandardStreams::kInherit || streams.out != StandardStreams::kInherit ||
        streams.err != StandardStreams::kInherit) {
        int error = 0;
        in = StreamHandle(streams.in, STD_INPUT_HANDLE, false, error);
        out = StreamHandle(streams.out, STD_OUTPUT_HANDLE, true, error);
        err = StreamHandle(streams.err, STD_ERROR_HANDLE, true, error);
        // Handles already made are closed by their OwnedHandle on return.
        if (error != 0) return {error, std::nullopt};
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        // A null field leaves the program without that stream.
        startup.StartupInfo.hStdInput = in ? H(in) : nullptr;
        startup.StartupInfo.hStdOutput = out ? H(out) : nullptr;
        startup.StartupInfo.hStdError = err ? H(err) : nullptr;
        std::vector<HANDLE> handles;
        for (const OwnedHandle* handle : {&in, &out, &err}) {
            if (*handle) handles.push_back(H(*handle));
        }
        // If no handle list can be attached, every inheritable handle of the caller passes to the
        // program.
        inherit = TRUE;
        if (!handles.empty()) {
            only.emplace(std::move(handles));
            if (only->Get()) {
                // With the extended flag, cb must give the size of the whole STARTUPINFOEXW.
                startup.StartupInfo.cb = sizeof startup;
                startup.lpAttributeList = only->Get();
                flags |= EXTENDED_STARTUPINFO_PRESENT;
            }
        }
    }

    PROCESS_INFORMATION info{};
    const auto create = [&] {
        return ::CreateProcessW(application ? application->c_str() : nullptr, command.data(), nullptr, nullptr,
                                inherit, flags, nullptr, nullptr, &startup.StartupInfo, &info);
    };
    bool started = create();
    // Older systems refuse a console's handles in the list: then all inheritable ones go.
    if (!started && (flags & EXTENDED_STARTUPINFO_PRESENT) && ::GetLastError() == ERROR_INVALID_PARAMETER) {
        // The retry drops the list and restores the plain size; inherit stays TRUE.
        flags &= ~EXTENDED_STARTUPINFO_PRESENT;
        startup.StartupInfo.cb = sizeof startup.StartupInfo;
        startup.lpAttributeList = nullptr;
        started = create();
    }
    if (!started) return {ErrnoFromWindows(::GetLastError()), std::nullopt};
    ::CloseHandle(info.hThread);
    auto native = std::make_unique<StartedProgram::Native>();
    native->process = Own(info.hProcess);
    native->pid = static_cast<pid_t>(info.dwProcessId);
    return {0, StartedProgram(std::move(native))};
}

int StartProgram(std::string_view program, std::span<const std::string> args,
                 std::span<const std::filesystem::path> firstDirs) {
    return StartWatchedProgram(program, args, firstDirs).error;
}

std::string SystemErrorText(int error) {
    // Negative codes are Windows errors. A positive errno reads the text of the first Windows
    // error paired with it in kWindowsErrnos, so ENOENT reads as ERROR_FILE_NOT_FOUND.
    if (const auto windows = WindowsErrorOf(error)) {
        const std::string text = WindowsErrorText(*windows);
        if (!text.empty()) return text;
        // A negated error with no system text is shown by number; other codes fall through to
        // strerror.
        if (error < 0) return "Windows error " + std::to_string(-static_cast<long long>(error));
    }
    return std::strerror(error);
}

}  // namespace platform
