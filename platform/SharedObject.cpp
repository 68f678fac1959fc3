/*
 * Holds the constructor and move operations shared by both platforms, while Unmap is defined once
 * per platform. A moved-from object is left with null data and size 0, and Unmap does nothing on
 * null data. The moved-from object's destructor therefore unmaps nothing, and move assignment
 * first unmaps the target's own view before it takes over the other's.
 */
#include "platform/SharedObject.h"

#include <utility>

namespace platform {

SharedObject::SharedObject(std::string path, OwnedHandle handle, std::byte* data, std::size_t size, bool created)
    : m_path(std::move(path)), m_handle(std::move(handle)), m_data(data), m_size(size), m_created(created) {}

SharedObject::SharedObject(SharedObject&& other) noexcept
    : m_path(std::move(other.m_path)),
      m_handle(std::move(other.m_handle)),
      m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_created(other.m_created) {}

SharedObject& SharedObject::operator=(SharedObject&& other) noexcept {
    if (this != &other) {
        Unmap();
        m_path = std::move(other.m_path);
        m_handle = std::move(other.m_handle);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_created = other.m_created;
    }
    return *this;
}

SharedObject::~SharedObject() { Unmap(); }

}  // namespace platform
