/*
 * Closes the held descriptor on Linux when the handle is reset or destroyed.
 */
#include <unistd.h>

#include "platform/OwnedHandle.h"

namespace platform {

void OwnedHandle::Reset(Value value) {
    if (m_value != kNone) ::close(static_cast<int>(m_value));
    m_value = value;
}

}  // namespace platform
