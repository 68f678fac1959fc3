/*
 * Opens files for reading on Windows with every share mode, so other writers, renames and
 * deletions stay possible, and keeps the handle in an OwnedHandle inside Native. LookAt reads
 * attributes by path and turns the last write time into Unix seconds. Open narrows kind step by
 * step, as on Linux: Missing until CreateFileW succeeds, Other until the handle is shown to be a
 * disk file that is not a folder, then Regular.
 */
#include "platform/RegularFile.h"

#include <windows.h>

#include "platform/OwnedHandle.h"
#include "platform/WindowsText.h"

namespace platform {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// 100-ns ticks per second, and the ticks from 1601 (the system's epoch) to 1970.
constexpr std::int64_t kTicksPerSecond = 10'000'000;
// 11,644,473,600 seconds from 1601 to 1970, times 10,000,000 ticks per second.
constexpr std::int64_t kEpochTicks = 116'444'736'000'000'000;

std::int64_t UnixSeconds(const FILETIME& time) {
    // FILETIME splits its 64-bit tick count into two 32-bit halves; the high half is shifted up
    // and the two are joined.
    const std::int64_t ticks = static_cast<std::int64_t>((std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
    // Division truncates toward zero: kEpochTicks + 25,000,000 ticks gives 2 seconds.
    return (ticks - kEpochTicks) / kTicksPerSecond;
}

}  // namespace

struct RegularFile::Native {
    OwnedHandle handle;
};

RegularFile::RegularFile(std::unique_ptr<Native> native) : m_native(std::move(native)) {}
RegularFile::RegularFile(RegularFile&&) noexcept = default;
RegularFile& RegularFile::operator=(RegularFile&&) noexcept = default;
RegularFile::~RegularFile() = default;

RegularFile::Look RegularFile::LookAt(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(WideText(path).c_str(), GetFileExInfoStandard, &data)) return {};
    const std::int64_t modified = UnixSeconds(data.ftLastWriteTime);
    // Folders and devices are Other with size 0; anything else counts as regular, with the 64-bit
    // size joined from its two halves.
    if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
        return {Kind::Other, 0, modified};
    return {Kind::Regular, (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow, modified};
}

std::optional<RegularFile> RegularFile::Open(const std::string& path, Kind* found) {
    Kind ignored;
    Kind& kind = found ? *found : ignored;
    kind = Kind::Missing;
    // OPEN_EXISTING never creates a file: a missing path fails here.
    HANDLE h = ::CreateFileW(WideText(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // A folder cannot be opened this way, but is there; a file that cannot be read counts
        // as missing, as on Linux.
        const DWORD attributes = ::GetFileAttributesW(WideText(path).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) kind = Kind::Other;
        return std::nullopt;
    }
    // The handle is taken into OwnedHandle before any of the checks below that can return.
    OwnedHandle owned(reinterpret_cast<OwnedHandle::Value>(h));
    kind = Kind::Other;
    // A pipe or console of that name is no file to send.
    if (::GetFileType(h) != FILE_TYPE_DISK) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    // Attributes are read from the opened handle, so they describe what was really opened.
    if (!::GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return std::nullopt;
    kind = Kind::Regular;
    auto native = std::make_unique<Native>();
    native->handle = std::move(owned);
    return RegularFile(std::move(native));
}

long RegularFile::Read(std::span<char> into) {
    DWORD got = 0;
    // ReadFile takes a DWORD count, so a larger span is read at most MAXDWORD bytes at a time,
    // which Read's contract allows.
    const DWORD want = into.size() > MAXDWORD ? MAXDWORD : static_cast<DWORD>(into.size());
    // At the end of the file ReadFile succeeds with got = 0, which is the 0 that Read promises.
    if (!::ReadFile(reinterpret_cast<HANDLE>(m_native->handle.Get()), into.data(), want, &got, nullptr)) return -1;
    return static_cast<long>(got);
}

}  // namespace platform
