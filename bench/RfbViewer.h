/*
 * Runs one RFB session over loopback for a benchmark. Connect opens a non-blocking socket and
 * Handshake must follow it once; after that, each RequestUpdate is paired with a ReadUpdate, which
 * consumes server messages until one whole FramebufferUpdate is gone. Every read goes through one
 * receive buffer whose unread window runs from m_begin to m_end: Fill refills it, and the readers
 * copy from it or skip over it, so bytes that arrive early are kept for the next message. Each
 * step takes an absolute deadline, and any failure returns false after Fail stores a reason that
 * Error reports.
 */
#pragma once

// A minimal RFB 3.8 viewer for benchmarks: security type None only, the server's own pixel
// format, Raw and CopyRect. It asks for updates, reads them to their end and counts them and
// their bytes; pixels are discarded. Every read and write has a deadline.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

namespace rfb {

using Clock = std::chrono::steady_clock;

// One recv may take up to this many bytes; a larger Raw rectangle is skipped over several fills.
inline constexpr std::size_t kBufferSize = 256 * 1024;
inline constexpr std::uint32_t kMaxText = 1 << 20;  // a server's reason or cut text, at most
// Encoding numbers sent in SetEncodings and matched against each rectangle header; ReadUpdate
// rejects any other encoding.
inline constexpr std::int32_t kRaw = 0;
inline constexpr std::int32_t kCopyRect = 1;

class Viewer {
public:
    // A fresh connection to 127.0.0.1:port; false when nothing answered before deadline.
    bool Connect(int port, Clock::time_point deadline) {
        // Non-blocking, so connect returns at once with EINPROGRESS and the deadline is kept by
        // Wait below.
        m_fd = platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!m_fd) return Fail("socket");
        // As a real viewer: small messages sent back to back must not wait for a delayed ACK.
        const int on = 1;
        if (::setsockopt(m_fd.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return Fail("TCP_NODELAY");
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd.Get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS)
            return Fail("connect");
        if (!Wait(POLLOUT, deadline)) return Fail("connect timed out");
        // Writability only means the attempt finished; SO_ERROR tells whether it succeeded or was
        // refused.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(m_fd.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return Fail("refused");
        // Bytes buffered from an earlier connection are dropped, but the update and byte counters
        // are not reset and keep counting across connections.
        m_begin = m_end = 0;
        return true;
    }

    // Version, security None, ClientInit (shared), ServerInit, then SetEncodings Raw + CopyRect.
    bool Handshake(Clock::time_point deadline) {
        std::string version;
        // The server's ProtocolVersion is exactly 12 bytes, such as "RFB 003.008\n"; any 3.x is
        // accepted, and the answer is always 3.8.
        if (!ReadString(12, version, deadline)) return false;
        if (!version.starts_with("RFB 003.")) return Fail("not an RFB server: " + version);
        if (!Send("RFB 003.008\n", deadline)) return false;
        std::uint8_t count = 0;
        if (!ReadU8(count, deadline)) return false;
        // A count of zero means refusal, and a length-prefixed reason follows instead of the type
        // list.
        if (count == 0) return Fail("server refused: " + ReadReason(deadline));
        std::string types;
        if (!ReadString(count, types, deadline)) return false;
        if (types.find('\x01') == std::string::npos) return Fail("server offers no security type None");
        std::uint32_t result = 1;
        // Byte 1 selects security type None; the 4-byte SecurityResult is 0 on success.
        if (!Send(std::string("\x01", 1), deadline) || !ReadU32(result, deadline)) return false;
        if (result != 0) return Fail("security failed: " + ReadReason(deadline));
        std::string init;
        // ClientInit with the shared flag set to 1; ServerInit's fixed part is 24 bytes: width,
        // height, a 16-byte pixel format, then the name length at offset 20.
        if (!Send(std::string("\x01", 1), deadline) || !ReadString(24, init, deadline)) return false;
        m_width = Be16(init, 0);
        m_height = Be16(init, 2);
        // Bits per pixel divided by 8, e.g. 32 gives 4; any value under 8 gives 0, which is
        // refused below.
        m_bytesPerPixel = static_cast<std::uint8_t>(init[4]) / 8;
        std::string name;
        if (m_bytesPerPixel == 0 || !ReadString(Be32(init, 20), name, deadline)) return Fail("bad ServerInit");
        // SetEncodings: type 2, one padding byte, then a count of 2 in big-endian 16 bits,
        // followed by the two 32-bit encodings.
        std::string encodings{2, 0, 0, 2};
        for (const std::int32_t e : {kRaw, kCopyRect}) AppendBe32(encodings, static_cast<std::uint32_t>(e));
        return Send(encodings, deadline);
    }

    bool RequestUpdate(bool incremental, Clock::time_point deadline) {
        // FramebufferUpdateRequest: type 3, the incremental flag, x and y of zero, then the whole
        // framebuffer's width and height, 10 bytes in all.
        std::string m{3, static_cast<char>(incremental ? 1 : 0), 0, 0, 0, 0};
        AppendBe16(m, m_width);
        AppendBe16(m, m_height);
        return Send(m, deadline);
    }

    // Reads server messages until one FramebufferUpdate has been read to its end.
    bool ReadUpdate(Clock::time_point deadline) {
        for (;;) {
            std::uint8_t type = 0;
            if (!ReadU8(type, deadline)) return false;
            std::string head;
            switch (type) {
                case 0: {  // FramebufferUpdate
                    if (!ReadString(3, head, deadline)) return false;
                    const std::uint16_t rects = Be16(head, 1);
                    for (std::uint16_t i = 0; i < rects; ++i) {
                        std::string r;
                        // Rectangle header: x, y, width and height as 16-bit values, then the
                        // encoding as 32 bits at offset 8.
                        if (!ReadString(12, r, deadline)) return false;
                        const auto encoding = static_cast<std::int32_t>(Be32(r, 8));
                        // Raw carries width times height times bytes per pixel, e.g. 100 by 50 at
                        // 4 bytes is 20000 bytes. CopyRect carries only a 4-byte source position,
                        // and all ones marks any other encoding. The 64-bit product cannot
                        // overflow even at 65535 by 65535 by 4.
                        const std::uint64_t size = encoding == kRaw ? std::uint64_t{Be16(r, 4)} * Be16(r, 6) * m_bytesPerPixel
                                                   : encoding == kCopyRect ? 4
                                                                           : ~std::uint64_t{0};
                        if (size == ~std::uint64_t{0}) return Fail("unasked encoding " + std::to_string(encoding));
                        if (!Skip(size, deadline)) return false;
                    }
                    // Counted only after every rectangle is consumed, so a failure midway leaves
                    // the count unchanged.
                    ++m_updates;
                    return true;
                }
                case 1:  // SetColourMapEntries
                    // Padding, the first colour, and a colour count at offset 3, then six bytes
                    // per colour.
                    if (!ReadString(5, head, deadline) || !Skip(std::uint64_t{Be16(head, 3)} * 6, deadline)) return false;
                    break;
                case 2:  // Bell
                    break;
                case 3: {  // ServerCutText
                    if (!ReadString(7, head, deadline)) return false;
                    const std::uint32_t length = Be32(head, 3);
                    // Lengths above kMaxText are refused rather than skipped; a failed skip is
                    // also reported as cut text, replacing Skip's own reason.
                    if (length > kMaxText || !Skip(length, deadline)) return Fail("cut text");
                    break;
                }
                default:
                    // An unknown message's length cannot be known, so reading cannot continue.
                    return Fail("unknown server message " + std::to_string(type));
            }
        }
    }

    void Close() { m_fd = {}; }
    std::uint64_t Updates() const { return m_updates; }
    // Every byte received since construction, handshake and skipped pixels included, across all
    // connections.
    std::uint64_t Bytes() const { return m_bytes; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    const std::string& Error() const { return m_error; }

private:
    bool Fail(const std::string& why) {
        m_error = why;
        return false;
    }

    bool Wait(short events, Clock::time_point deadline) {
        for (;;) {
            // Truncation to whole milliseconds means that under 1 ms left counts as expired, so
            // poll never gets a zero timeout.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{m_fd.Get(), events, 0};
            const int n = ::poll(&p, 1, static_cast<int>(left));
            // POLLERR or POLLHUP also count as ready; the send or recv that follows then reports
            // the failure.
            if (n > 0) return true;
            if (n < 0 && errno != EINTR) return false;
        }
    }

    bool Send(const std::string& data, Clock::time_point deadline) {
        std::size_t sent = 0;
        while (sent < data.size()) {
            // Sends first and waits only when the socket is full, so the common case costs no
            // poll.
            const ssize_t n = ::send(m_fd.Get(), data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                if (!Wait(POLLOUT, deadline)) return Fail("send timed out");
            } else {
                return Fail("send failed");
            }
        }
        return true;
    }

    // At least one more byte in the buffer, within deadline.
    bool Fill(Clock::time_point deadline) {
        // Callers only fill a drained buffer, so this rewinds to the start and each recv gets the
        // full kBufferSize of room.
        if (m_begin == m_end) m_begin = m_end = 0;
        for (;;) {
            const ssize_t n = ::recv(m_fd.Get(), m_buffer.data() + m_end, m_buffer.size() - m_end, 0);
            if (n > 0) {
                m_end += static_cast<std::size_t>(n);
                m_bytes += static_cast<std::uint64_t>(n);
                return true;
            }
            if (n == 0) return Fail("server closed the connection");
            // EAGAIN means no data yet on the non-blocking socket: wait for POLLIN, then try
            // again.
            if (errno != EAGAIN && errno != EINTR) return Fail("recv failed");
            if (!Wait(POLLIN, deadline)) return Fail("read timed out");
        }
    }

    bool ReadString(std::size_t size, std::string& out, Clock::time_point deadline) {
        out.clear();
        while (out.size() < size) {
            if (m_begin == m_end && !Fill(deadline)) return false;
            // Takes what is buffered, at most what is still wanted, and leaves later bytes for the
            // next read.
            const std::size_t take = std::min(size - out.size(), m_end - m_begin);
            out.append(m_buffer.data() + m_begin, take);
            m_begin += take;
        }
        return true;
    }

    bool Skip(std::uint64_t size, Clock::time_point deadline) {
        while (size > 0) {
            if (m_begin == m_end && !Fill(deadline)) return false;
            // The min with the buffered count keeps the cast to size_t lossless even for 64-bit
            // sizes.
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(size, m_end - m_begin));
            m_begin += take;
            size -= take;
        }
        return true;
    }

    bool ReadU8(std::uint8_t& v, Clock::time_point deadline) {
        std::string s;
        if (!ReadString(1, s, deadline)) return false;
        v = static_cast<std::uint8_t>(s[0]);
        return true;
    }
    bool ReadU32(std::uint32_t& v, Clock::time_point deadline) {
        std::string s;
        if (!ReadString(4, s, deadline)) return false;
        v = Be32(s, 0);
        return true;
    }
    std::string ReadReason(Clock::time_point deadline) {
        std::uint32_t length = 0;
        std::string reason;
        // Best effort: a failed read or a reason over kMaxText yields an empty string, which is
        // used only in error text.
        if (ReadU32(length, deadline) && length <= kMaxText) ReadString(length, reason, deadline);
        return reason;
    }

    static std::uint16_t Be16(const std::string& s, std::size_t at) {
        // Big-endian as RFB sends it: bytes 0x01 0x40 give 320.
        return static_cast<std::uint16_t>(static_cast<std::uint8_t>(s[at]) << 8 | static_cast<std::uint8_t>(s[at + 1]));
    }
    static std::uint32_t Be32(const std::string& s, std::size_t at) {
        return std::uint32_t{Be16(s, at)} << 16 | Be16(s, at + 2);
    }
    static void AppendBe16(std::string& s, int v) {
        s.push_back(static_cast<char>(v >> 8 & 0xff));
        s.push_back(static_cast<char>(v & 0xff));
    }
    static void AppendBe32(std::string& s, std::uint32_t v) {
        AppendBe16(s, static_cast<int>(v >> 16));
        AppendBe16(s, static_cast<int>(v & 0xffff));
    }

    platform::UniqueFd m_fd;
    std::vector<char> m_buffer = std::vector<char>(kBufferSize);
    // The unread bytes are m_buffer[m_begin, m_end).
    std::size_t m_begin = 0, m_end = 0;
    std::uint64_t m_updates = 0, m_bytes = 0;
    // Taken from ServerInit; RequestUpdate always asks for the whole width-by-height area.
    int m_width = 0, m_height = 0, m_bytesPerPixel = 0;
    std::string m_error;
};

}  // namespace rfb
