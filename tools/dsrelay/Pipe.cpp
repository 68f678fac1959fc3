#include "Pipe.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace {

constexpr std::size_t kBufferChunk = 64 * 1024;  // the buffer's size where splice is refused
// A direction that fills its pipe half or more in one read grows it to this: a few big splices
// instead of many small ones (a quarter of the calls for one pair's GiB). The one loop thread
// then carries many busy pairs faster (a quarter more over 64 on loopback), one pair alone a
// little slower. It is also the most one stalled direction keeps in its pipe.
constexpr std::size_t kBulkPipeSize = 1024 * 1024;
// All grown pipes of this process together stay under this, well below the kernel's per-user
// soft limit of pipe pages (64 MiB by default): past that limit new pipes get two pages only.
constexpr std::size_t kGrownPipesLimit = 32 * 1024 * 1024;
constexpr unsigned kSpliceFlags = SPLICE_F_NONBLOCK | SPLICE_F_MOVE;

// The part of kGrownPipesLimit in use (kxds bridges from several threads).
std::atomic<std::size_t> g_grownBytes{0};

bool WouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

}  // namespace

Pipe::~Pipe() { g_grownBytes -= m_grown; }

bool Pipe::OpenPipe() {
    if (m_pipeRead) return true;
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    m_pipeRead.Reset(fds[0]);
    m_pipeWrite.Reset(fds[1]);
    const int size = ::fcntl(fds[1], F_GETPIPE_SZ);
    m_capacity = size > 0 ? static_cast<std::size_t>(size) : kBufferChunk;
    return true;
}

// Refused (pipe-max-size, the user's pipe pages, our own limit): the pipe keeps its size.
void Pipe::Grow() {
    if (m_capacity >= kBulkPipeSize) return;
    // Claimed before asking the kernel, given back when it refuses.
    const std::size_t want = kBulkPipeSize - m_capacity;
    if (g_grownBytes.fetch_add(want) + want > kGrownPipesLimit) {
        g_grownBytes -= want;
        return;
    }
    const int size = ::fcntl(m_pipeWrite.Get(), F_SETPIPE_SZ, static_cast<int>(kBulkPipeSize));
    if (size <= 0 || static_cast<std::size_t>(size) <= m_capacity) {
        g_grownBytes -= want;
        return;
    }
    const std::size_t added = static_cast<std::size_t>(size) - m_capacity;
    g_grownBytes -= want - std::min(want, added);
    m_grown += added;
    m_capacity = static_cast<std::size_t>(size);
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
        ssize_t n;
        if (m_splice) {
            n = ::splice(src, nullptr, m_pipeWrite.Get(), nullptr, std::min(m_capacity, budget), kSpliceFlags);
            if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
                m_splice = false;
                continue;
            }
        } else {
            if (m_buffer.empty()) m_buffer.resize(kBufferChunk);
            n = ::recv(src, m_buffer.data(), std::min(kBufferChunk, budget), 0);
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
            // A pipe filled at least half in one read: a bulk stream, worth a bigger pipe.
            if (got * 2 >= m_capacity) Grow();
        } else {
            m_bufferOffset = 0;
            m_bufferLength = got;
        }
    }
}
