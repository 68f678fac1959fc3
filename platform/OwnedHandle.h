#pragma once

#include <cstdint>
#include <utility>

namespace platform {

// One handle of the operating system (a file descriptor, or a Windows HANDLE), closed once.
class OwnedHandle {
public:
    using Value = std::intptr_t;
    static constexpr Value kNone = -1;

    OwnedHandle() = default;
    explicit OwnedHandle(Value value) : m_value(value) {}
    ~OwnedHandle() { Reset(); }
    OwnedHandle(OwnedHandle&& other) noexcept : m_value(std::exchange(other.m_value, kNone)) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept {
        if (this != &other) Reset(std::exchange(other.m_value, kNone));
        return *this;
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;

    Value Get() const { return m_value; }
    explicit operator bool() const { return m_value != kNone; }
    void Reset(Value value = kNone);

private:
    Value m_value = kNone;
};

}  // namespace platform
