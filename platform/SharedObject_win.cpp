#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/ObjectNames.h"
#include "platform/SharedObject.h"
#include "platform/WindowsText.h"

namespace platform {

namespace {

// A named mapping is visible from the moment it exists, before its maker has filled it: the
// mapping starts with this header, and an opener waits until the maker says it is ready.
struct Header {
    std::atomic<std::uint32_t> state;  // kMaking, then kReady or kAbandoned
    std::uint32_t reserved;
    std::uint64_t size;  // what the maker asked for
};
constexpr std::size_t kHeaderSize = 16;
static_assert(sizeof(Header) == kHeaderSize);
constexpr std::uint32_t kMaking = 0;
constexpr std::uint32_t kReady = 1;
constexpr std::uint32_t kAbandoned = 2;
// How long an opener waits for a maker that is filling the object.
constexpr auto kMakerLimit = std::chrono::seconds(5);
constexpr auto kMakerPoll = std::chrono::milliseconds(1);

void SetError(int* error, int value) {
    if (error) *error = value;
}

int ErrnoOf(DWORD code) {
    switch (code) {
        case ERROR_ACCESS_DENIED: return EACCES;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_COMMITMENT_LIMIT: return ENOMEM;
        case ERROR_INVALID_HANDLE:  // a different kind of object holds the name
        case ERROR_INVALID_PARAMETER: return EINVAL;
        default: return EIO;
    }
}

}  // namespace

void SharedObject::Unmap() {
    if (m_data) ::UnmapViewOfFile(m_data - kHeaderSize);
    m_data = nullptr;
    m_size = 0;
}

std::optional<SharedObject> SharedObject::Open(std::string_view name, std::size_t size, const Initialiser& init,
                                               int* error) {
    auto path = ObjectNames::SharedMemoryPath(name);
    if (!path || size == 0) {
        SetError(error, EINVAL);
        return std::nullopt;
    }
    const std::uint64_t total = kHeaderSize + static_cast<std::uint64_t>(size);
    OwnedHandle mapping(reinterpret_cast<OwnedHandle::Value>(
        ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(total >> 32),
                             static_cast<DWORD>(total), WideText(*path).c_str())));
    const bool created = ::GetLastError() != ERROR_ALREADY_EXISTS;
    if (!mapping || mapping.Get() == 0) {
        SetError(error, ErrnoOf(::GetLastError()));
        return std::nullopt;
    }
    auto* base = static_cast<std::byte*>(
        ::MapViewOfFile(reinterpret_cast<HANDLE>(mapping.Get()), FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!base) {
        SetError(error, ErrnoOf(::GetLastError()));
        return std::nullopt;
    }
    auto* header = reinterpret_cast<Header*>(base);
    SharedObject object(*path, std::move(mapping), base + kHeaderSize, size, created);
    if (created) {
        header->size = size;
        if (init && !init(object.Bytes())) {
            header->state.store(kAbandoned, std::memory_order_release);
            SetError(error, ECANCELED);
            return std::nullopt;
        }
        header->state.store(kReady, std::memory_order_release);
        return object;
    }
    const auto end = std::chrono::steady_clock::now() + kMakerLimit;
    std::uint32_t state = kMaking;
    while ((state = header->state.load(std::memory_order_acquire)) == kMaking &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(kMakerPoll);
    if (state != kReady) {
        SetError(error, state == kMaking ? EAGAIN : ECANCELED);
        return std::nullopt;
    }
    // An object made smaller than asked for (another layout) is refused.
    MEMORY_BASIC_INFORMATION region{};
    if (header->size < size || ::VirtualQuery(base, &region, sizeof region) == 0 || region.RegionSize < total) {
        SetError(error, EINVAL);
        return std::nullopt;
    }
    return object;
}

// A named mapping goes with its last user.
bool SharedObject::Remove(std::string_view) { return true; }

}  // namespace platform
