#include "platform/AppendFile.h"

#include <windows.h>

#include <string>

#include "platform/OwnedHandle.h"
#include "platform/WindowsError.h"
#include "platform/WindowsText.h"

namespace platform {

namespace {

// Other writers, and a rename or deletion by another process, stay possible while it is open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Where the writers' turn lock sits: no log file grows that far.
constexpr DWORD kTurnOffset = 0x7FFFFFFF;

HANDLE OpenFile(const char* name, DWORD access, DWORD disposition) {
    return ::CreateFileW(WideText(name).c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
}

bool Identify(HANDLE file, AppendFile::Named& out) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info)) return false;
    out.identity.device = info.dwVolumeSerialNumber;
    out.identity.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    out.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    return true;
}

}  // namespace

struct AppendFile::Native {
    OwnedHandle handle;
};

AppendFile::AppendFile(std::unique_ptr<Native> native, Identity identity)
    : m_native(std::move(native)), m_identity(identity) {}
AppendFile::AppendFile(AppendFile&&) noexcept = default;
AppendFile& AppendFile::operator=(AppendFile&&) noexcept = default;
AppendFile::~AppendFile() = default;

std::optional<AppendFile::Named> AppendFile::LookUp(const char* name) {
    // Opened for no access at all: only its identity and size are read.
    OwnedHandle file(reinterpret_cast<OwnedHandle::Value>(OpenFile(name, 0, OPEN_EXISTING)));
    Named named;
    if (!file || !Identify(reinterpret_cast<HANDLE>(file.Get()), named)) return std::nullopt;
    return named;
}

std::optional<AppendFile> AppendFile::Open(const char* name) {
    // Without FILE_WRITE_DATA every write goes to the end; reading is there for the lock.
    OwnedHandle file(reinterpret_cast<OwnedHandle::Value>(
        OpenFile(name, FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE, OPEN_ALWAYS)));
    Named opened;
    if (!file || !Identify(reinterpret_cast<HANDLE>(file.Get()), opened)) return std::nullopt;
    auto native = std::make_unique<Native>();
    native->handle = std::move(file);
    return AppendFile(std::move(native), opened.identity);
}

void AppendFile::Truncate(const char* name) {
    OwnedHandle file(reinterpret_cast<OwnedHandle::Value>(OpenFile(name, GENERIC_WRITE, CREATE_ALWAYS)));
}

bool AppendFile::Write(std::span<const std::string_view> parts) {
    std::string line;
    for (std::string_view part : parts) line += part;
    const HANDLE file = reinterpret_cast<HANDLE>(m_native->handle.Get());
    // An append is one piece on NTFS, but not everywhere (Wine seeks, then writes): the writers
    // take turns on a byte far past any end of file, held for the one write.
    OVERLAPPED turn{};
    turn.Offset = turn.OffsetHigh = kTurnOffset;
    const bool locked = ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn) != 0;
    DWORD written = 0;
    const bool ok = ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
                    written == line.size();
    if (locked) ::UnlockFileEx(file, 0, 1, 0, &turn);
    return ok;
}

int RenameFile(const char* from, const char* to) {
    if (::MoveFileExW(WideText(from).c_str(), WideText(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
    return static_cast<int>(::GetLastError());
}

void RemoveFile(const char* name) { ::DeleteFileW(WideText(name).c_str()); }

std::string FileErrorText(int error) {
    const std::string text = WindowsErrorText(static_cast<DWORD>(error));
    return text.empty() ? "error " + std::to_string(error) : text;
}

}  // namespace platform
