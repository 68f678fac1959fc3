#include "platform/SigPipeGuard.h"

namespace platform {

// Winsock reports a closed peer as an error of the call; no signal is raised.
SigPipeGuard::SigPipeGuard() noexcept = default;
SigPipeGuard::~SigPipeGuard() = default;

}  // namespace platform
