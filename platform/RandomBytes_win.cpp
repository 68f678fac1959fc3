/*
 * Fills the buffer with one BCryptGenRandom call on the system-preferred generator and reports
 * whether it succeeded.
 */
#include <windows.h>
#include <bcrypt.h>

#include "platform/RandomBytes.h"

namespace platform {

bool FillRandom(std::span<std::uint8_t> out) {
    return BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace platform
