/*
 * Encodes bytes as standard base64 text with '=' padding into a caller-supplied buffer, and
 * reports the length it needs through needed even when the buffer is too short.
 */
#include <cstddef>

#include "runtime/VqLog.h"
#include "runtime/net/VqNetUtil.h"

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
constexpr int kShortBuffer = -2;
constexpr int kTraceLevel = 3;
}  // namespace

int VqNetUtil::Encode64(const unsigned char* in, int inLength, char* out, int outSize, int* needed) {
    if (inLength < 0) inLength = 0;
    // Four characters are needed per started group of three bytes, so 5 bytes need 4*((5+2)/3) =
    // 8; long long keeps the product from overflowing.
    const long long need = 4LL * ((static_cast<long long>(inLength) + 2) / 3);
    if (needed) *needed = static_cast<int>(need);
    // A null out or an outSize below need returns -2 with nothing written, but *needed is already
    // set so the caller can size a retry.
    if (!out || outSize < need) {
        VqLog::GetInstance()->Log("VqNetUtil::Encode64 fails, short buffer for creds.", kTraceLevel);
        return kShortBuffer;
    }
    std::size_t o = 0;
    for (int i = 0; i < inLength; i += 3) {
        const int left = inLength - i;
        const unsigned b0 = in[i];
        const unsigned b1 = left > 1 ? in[i + 1] : 0;
        const unsigned b2 = left > 2 ? in[i + 2] : 0;
        // Missing bytes count as zero, so a final lone byte yields two alphabet characters
        // followed by two '='.
        const unsigned group = (b0 << 16) | (b1 << 8) | b2;
        out[o++] = kAlphabet[(group >> 18) & 0x3f];
        out[o++] = kAlphabet[(group >> 12) & 0x3f];
        out[o++] = left > 1 ? kAlphabet[(group >> 6) & 0x3f] : kPad;
        out[o++] = left > 2 ? kAlphabet[group & 0x3f] : kPad;
    }
    // The terminator is written only when room is left past the text, so with outSize equal to
    // need the output is not terminated.
    if (need < outSize) out[o] = '\0';
    return 0;
}
