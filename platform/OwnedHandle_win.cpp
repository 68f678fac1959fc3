#include <windows.h>

#include "platform/OwnedHandle.h"

namespace platform {

void OwnedHandle::Reset(Value value) {
    // Some calls give a null handle for none, others INVALID_HANDLE_VALUE (-1): neither is closed.
    if (m_value != kNone && m_value != 0) ::CloseHandle(reinterpret_cast<HANDLE>(m_value));
    m_value = value;
}

}  // namespace platform
