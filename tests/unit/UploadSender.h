/*
 * SendUpload returns SendUploadBody's result together with the bytes that arrived, using a
 * kUploadPiece-byte buffer. The limit is passed only when it is not negative.
 */
#pragma once

// Sends an upload body on one end of a socket pair and collects what arrives on the other.
#include <future>
#include <string>
#include <vector>

#include "platform/Sockets.h"
#include "runtime/net/UploadBody.h"

namespace testenv {

inline constexpr int kUploadPiece = 64000;

struct Sent {
    int total;
    std::string bytes;
};

inline Sent SendUpload(const char* name, long long limit = -1) {
    platform::sockets::OwnedSocket out;
    platform::sockets::OwnedSocket in;
    // When no socket pair can be made, the result is -2 with no bytes.
    if (!platform::sockets::Pair(out, in)) return {-2, {}};
    // Reading on another thread drains the pair while the body is written, so a large body cannot
    // stall the writer.
    auto received = std::async(std::launch::async, [&in] {
        std::string all;
        char chunk[4096];
        long n;
        while ((n = platform::sockets::Receive(in.Get(), chunk, sizeof chunk, false)) > 0) {
            all.append(chunk, static_cast<std::size_t>(n));
        }
        return all;
    });
    std::vector<char> buffer(kUploadPiece);
    const int total = limit < 0 ? SendUploadBody(buffer.data(), kUploadPiece, out.Get(), name)
                                : SendUploadBody(buffer.data(), kUploadPiece, out.Get(), name, limit);
    // Closing the sending end makes Receive return 0, which ends the reader's loop. Without it,
    // get() would wait forever.
    out.Reset();
    return {total, received.get()};
}

}  // namespace testenv
