#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/OwnedHandle.h"

namespace platform {

// A named shared-memory object, mapped read-write and shared between processes. It is
// published only once fully sized and initialised: made unnamed, sized, mapped, handed to the
// initialiser, then linked to its name. Whoever loses the race to publish opens the winner's
// object, so nobody ever sees a half-made one.
class SharedObject {
public:
    // Runs once per object, in the process that creates it, on zero-filled memory. Returning
    // false abandons the creation.
    using Initialiser = std::function<bool(std::span<std::byte>)>;

    // Opens the object, or creates it with init. size is what the caller maps; an existing
    // object smaller than that is refused. On failure error (when given) gets the errno value.
    static std::optional<SharedObject> Open(std::string_view name, std::size_t size,
                                            const Initialiser& init, int* error = nullptr);
    // Removes the name; processes that have it open keep their mapping.
    static bool Remove(std::string_view name);

    SharedObject(SharedObject&& other) noexcept;
    SharedObject& operator=(SharedObject&& other) noexcept;
    SharedObject(const SharedObject&) = delete;
    SharedObject& operator=(const SharedObject&) = delete;
    ~SharedObject();

    std::span<std::byte> Bytes() const { return {m_data, m_size}; }
    template <typename T>
    T* As() const { return reinterpret_cast<T*>(m_data); }
    // True when this handle's process made and published the object.
    bool Created() const { return m_created; }
    const std::string& Path() const { return m_path; }

private:
    SharedObject(std::string path, OwnedHandle handle, std::byte* data, std::size_t size, bool created);
    void Unmap();

    std::string m_path;
    OwnedHandle m_handle;  // while it is being made (POSIX); for its life (Windows)
    std::byte* m_data = nullptr;
    std::size_t m_size = 0;
    bool m_created = false;
};

}  // namespace platform
