// The read loop's handling of received chunks, without a socket: the input is cut into chunks
// (the first byte of each says how long it is) and fed as the loop does.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/Flavor.h"
#include "runtime/net/AnswerReader.h"
#include "runtime/net/TextStream.h"
#include "runtime/net/VqNetUtil.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool raw = data[0] & 1;
    TextStream sink;
    AnswerReader reader(&sink, raw);
    VqNetUtil util;
    std::size_t pos = 1;
    while (pos < size) {
        const std::size_t length = std::min<std::size_t>(1 + data[pos] * 4u, size - pos - 1);
        ++pos;
        if (length == 0) break;
        // Exactly the received bytes and the spare byte, as the request buffer holds them.
        std::vector<char> chunk(data + pos, data + pos + length);
        chunk.push_back('\x7f');
        pos += length;
        if (reader.OnChunk(chunk) != AnswerReader::Verdict::More) {
            util.SetLastStatus(chunk.data());
            return 0;
        }
    }
    reader.OnEnd();
    return 0;
}
