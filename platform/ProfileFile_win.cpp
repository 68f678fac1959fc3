/*
 * Implements the profile file on Windows over Win32 handles. Reader::Open and IdentityOf both open
 * the path with every sharing flag set, so a writer can still replace the file meanwhile. Only
 * disk files that are not folders get an Identity. Replace first takes an exclusive byte-range
 * lock on the lock file. Under that lock it reads the current text, writes the updated text whole
 * to the temporary name, then moves that over the file, retrying while a reader still holds it
 * open.
 */
#include <windows.h>

#include <chrono>
#include <thread>

#include "platform/ProfileFile.h"

namespace platform::profile_file {

namespace {

// Caps each single ReadFile or WriteFile call, so the byte count always fits the DWORD those calls
// take.
constexpr std::size_t kReadStep = 64 * 1024;
// A reader that has the file open can hold up its replacement for a moment: the replacement
// is tried again this many times, this far apart.
constexpr int kReplaceAttempts = 50;
constexpr auto kReplacePause = std::chrono::milliseconds(10);
// 100 ns ticks between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochTicks = 116444736000000000LL;

HANDLE H(const OwnedHandle& handle) { return reinterpret_cast<HANDLE>(handle.Get()); }

// Worked example: a FILETIME equal to kEpochTicks gives 0, and one tick later gives 100 ns.
std::int64_t Nanoseconds(const FILETIME& t) {
    const std::int64_t ticks = (std::int64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
    return (ticks - kEpochTicks) * 100;
}

// Opened so that a writer may still replace or remove it meanwhile.
OwnedHandle OpenForReading(const std::filesystem::path& path) {
    // FILE_SHARE_DELETE is what lets MoveFileExW in Replace swap the file out while this handle
    // stays open.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return OwnedHandle(file == INVALID_HANDLE_VALUE ? OwnedHandle::kNone : reinterpret_cast<OwnedHandle::Value>(file));
}

// The identity of an open regular file on a disk; none for anything else.
std::optional<Identity> IdentityOfOpen(const OwnedHandle& file) {
    BY_HANDLE_FILE_INFORMATION info{};
    // Checking !file first means a failed open yields none. FILE_TYPE_DISK rejects pipes, consoles
    // and character devices.
    if (!file || ::GetFileType(H(file)) != FILE_TYPE_DISK || !::GetFileInformationByHandle(H(file), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    const std::int64_t written = Nanoseconds(info.ftLastWriteTime);
    // The file index halves are joined into one 64-bit id. The last write time also fills
    // changedNs.
    return Identity{info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
                    static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow),
                    written, written};
}

bool WriteWhole(const std::filesystem::path& path, const std::string& text) {
    // Share mode 0 keeps anyone else from opening the temporary while it is written. CREATE_ALWAYS
    // truncates a stale one left by a killed writer.
    OwnedHandle file(reinterpret_cast<OwnedHandle::Value>(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)));
    if (!file) return false;
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD wrote = 0;
        const DWORD step = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, kReadStep));
        // Treating a zero-byte write as failure keeps the loop from spinning forever.
        if (!::WriteFile(H(file), text.data() + done, step, &wrote, nullptr) || wrote == 0) return false;
        done += wrote;
    }
    // Flushing before the move means the renamed file already has its bytes on disk.
    return ::FlushFileBuffers(H(file)) != 0;
}

}  // namespace

std::optional<Reader> Reader::Open(const std::filesystem::path& path) {
    OwnedHandle file = OpenForReading(path);
    const auto identity = IdentityOfOpen(file);
    if (!identity) return std::nullopt;
    return Reader(std::move(file), *identity);
}

long long Reader::Read(std::span<char> buffer) {
    DWORD got = 0;
    const DWORD step = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), kReadStep));
    if (!::ReadFile(H(m_file), buffer.data(), step, &got, nullptr)) return -1;
    return got;
}

std::optional<Identity> IdentityOf(const std::filesystem::path& path) { return IdentityOfOpen(OpenForReading(path)); }

bool Replace(const std::filesystem::path& path, std::string_view lockSuffix, std::string_view tempSuffix,
             const Update& update) {
    const std::filesystem::path lockPath = path.native() + std::filesystem::path(lockSuffix).native();
    HANDLE lockFile = ::CreateFileW(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (lockFile == INVALID_HANDLE_VALUE) return false;
    const OwnedHandle lock(reinterpret_cast<OwnedHandle::Value>(lockFile));
    // Offset 0 with MAXDWORD in both length halves locks the largest possible range, so every
    // writer contends for the same bytes.
    OVERLAPPED whole{};
    // Released when the handle closes, also when the writer is killed.
    if (!::LockFileEx(lockFile, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) return false;

    std::string text;
    // The read happens under the lock, so no other writer can change the file between this read
    // and the move.
    if (auto in = Reader::Open(path)) {
        std::string chunk(kReadStep, '\0');
        for (long long n; (n = in->Read(chunk)) != 0;) {
            if (n < 0) return false;
            text.append(chunk.data(), static_cast<std::size_t>(n));
        }
    } else if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES ||
               ::GetLastError() != ERROR_FILE_NOT_FOUND) {
        // GetFileAttributesW separates a missing file, which is written fresh, from one that
        // exists but could not be opened as a regular file.
        return false;  // present but not a readable regular file: leave it alone
    }

    const std::optional<std::string> updated = update(text);
    if (!updated) return false;

    const std::filesystem::path tempPath = path.native() + std::filesystem::path(tempSuffix).native();
    if (!WriteWhole(tempPath, *updated)) {
        ::DeleteFileW(tempPath.c_str());
        return false;
    }
    // Worked example: 50 attempts 10 ms apart wait about half a second at most.
    for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
        if (::MoveFileExW(tempPath.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        const DWORD error = ::GetLastError();
        // Only access-denied and sharing violations are taken as a reader's transient hold. Any
        // other error stops the retries at once.
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) break;
        std::this_thread::sleep_for(kReplacePause);
    }
    ::DeleteFileW(tempPath.c_str());
    return false;
}

}  // namespace platform::profile_file
