#pragma once

#include <utility>

namespace platform {

// Owns one file descriptor and closes it once. On Windows it is a descriptor of the C runtime
// (_open, _dup, _open_osfhandle), not a HANDLE or a socket.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) Reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    explicit operator bool() const { return Valid(); }
    int Release() { return std::exchange(m_fd, -1); }
    void Reset(int fd = -1);
    // Closes now and reports whether the close succeeded (a late write error shows here).
    bool Close();

private:
    int m_fd = -1;
};

}  // namespace platform
