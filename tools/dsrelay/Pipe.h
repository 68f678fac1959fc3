#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

enum class PumpResult { Blocked, OutOfBudget, Done, Failed };

// One direction of a pair: bytes from a source socket to a destination socket through a pipe
// with splice (no copy through user space), or through a buffer where splice is refused.
// The destination's outbox (answer, bytes received before pairing) goes first. End of input is
// passed on as a half-close of the destination.
class Pipe {
public:
    Pipe() = default;
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe();

    // Moves bytes until a socket would block, input ended, or budget (decremented) runs out.
    PumpResult Pump(int src, int dst, std::string& outbox, std::size_t& budget);
    bool Finished() const { return m_eof && m_shut; }
    // Bytes read but not yet written: the next step waits for the destination, not the source.
    bool Pending() const { return m_inPipe > 0 || m_bufferLength > 0; }
    std::uint64_t Moved() const { return m_moved; }

private:
    bool OpenPipe();
    void Grow();
    PumpResult Flush(int dst, std::string& outbox);

    platform::UniqueFd m_pipeRead, m_pipeWrite;
    bool m_splice = true;
    std::size_t m_capacity = 0;  // of the pipe, as the kernel gave it
    std::size_t m_grown = 0;     // of that, the part above the default size (counted process-wide)
    std::size_t m_inPipe = 0;
    std::vector<char> m_buffer;  // used only without splice
    std::size_t m_bufferOffset = 0, m_bufferLength = 0;
    bool m_eof = false, m_shut = false;
    std::uint64_t m_moved = 0;
};
