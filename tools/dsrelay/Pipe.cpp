#include "Pipe.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

constexpr std::size_t kChunk = 64 * 1024;  // the default pipe capacity
constexpr unsigned kSpliceFlags = SPLICE_F_NONBLOCK | SPLICE_F_MOVE;

bool WouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

}  // namespace

bool Pipe::OpenPipe() {
    if (m_pipeRead) return true;
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    m_pipeRead.Reset(fds[0]);
    m_pipeWrite.Reset(fds[1]);
    return true;
}

PumpResult Pipe::Flush(int dst, std::string& outbox) {
    while (!outbox.empty()) {
        const ssize_t n = ::send(dst, outbox.data(), outbox.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return WouldBlock(errno) ? PumpResult::Blocked : PumpResult::Failed;
        }
        outbox.erase(0, static_cast<std::size_t>(n));
    }
    return PumpResult::Done;
}

PumpResult Pipe::Pump(int src, int dst, std::string& outbox, std::size_t& budget) {
    // No pipe (descriptors exhausted): the buffer does the same job.
    if (m_splice && !OpenPipe()) m_splice = false;
    for (;;) {
        if (const auto r = Flush(dst, outbox); r != PumpResult::Done) return r;
        if (m_inPipe > 0) {
            const ssize_t n = ::splice(m_pipeRead.Get(), nullptr, dst, nullptr, m_inPipe, kSpliceFlags);
            if (n < 0) {
                if (errno == EINTR) continue;
                return WouldBlock(errno) ? PumpResult::Blocked : PumpResult::Failed;
            }
            m_inPipe -= static_cast<std::size_t>(n);
            m_moved += static_cast<std::uint64_t>(n);
            continue;
        }
        if (m_bufferLength > 0) {
            const ssize_t n = ::send(dst, m_buffer.data() + m_bufferOffset, m_bufferLength, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                return WouldBlock(errno) ? PumpResult::Blocked : PumpResult::Failed;
            }
            m_bufferOffset += static_cast<std::size_t>(n);
            m_bufferLength -= static_cast<std::size_t>(n);
            m_moved += static_cast<std::uint64_t>(n);
            continue;
        }
        if (m_eof) {
            if (!m_shut) {
                ::shutdown(dst, SHUT_WR);
                m_shut = true;
            }
            return PumpResult::Done;
        }
        if (budget == 0) return PumpResult::OutOfBudget;
        // Only an empty pipe is refilled, so "would block" below always means "no input yet".
        const std::size_t want = std::min(kChunk, budget);
        ssize_t n;
        if (m_splice) {
            n = ::splice(src, nullptr, m_pipeWrite.Get(), nullptr, want, kSpliceFlags);
            if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
                m_splice = false;
                continue;
            }
        } else {
            if (m_buffer.empty()) m_buffer.resize(kChunk);
            n = ::recv(src, m_buffer.data(), want, 0);
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return WouldBlock(errno) ? PumpResult::Blocked : PumpResult::Failed;
        }
        if (n == 0) {
            m_eof = true;
            continue;
        }
        const auto got = static_cast<std::size_t>(n);
        budget -= std::min(got, budget);
        if (m_splice) {
            m_inPipe = got;
        } else {
            m_bufferOffset = 0;
            m_bufferLength = got;
        }
    }
}
