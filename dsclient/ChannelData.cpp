#include "dsclient/ChannelData.h"

#include "dsclient/ChannelLayout.h"

void ChannelData::SetAppName(std::string_view name) {
    m_appName.assign(name.substr(0, dschannel::kMaxAppName));
}

bool ChannelData::OpenMapping(std::string_view name, std::size_t size, int& error) {
    error = 0;
    // The area is zero-filled when new; nothing else to set up.
    const auto zeroed = [](std::span<std::byte>) { return true; };
    m_mapping = platform::SharedObject::Open(name, size, zeroed, &error);
    return m_mapping.has_value();
}
