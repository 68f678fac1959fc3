#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "dsclient/ChannelData.h"
#include "dsclient/ChannelLayout.h"
#include "platform/NamedEvent.h"

// The socket channel: the socket map through which handed-over sockets are published to
// clients, two events that clients may open, and the module's private slot table.
class DsChannelData : public ChannelData {
public:
    enum NameIndex { kSocketMem, kSocketWait, kClientContact, kNameCount };

    // The Socket_Wait event, then the Client_Contact event. True when both are open.
    bool CreateObjects() override;
    // The two events, then the socket map.
    void CloseObjects() override;
    // Also forms the three object names.
    void SetAppName(std::string_view name) override;

    const std::string& Name(NameIndex index) const { return m_names[index]; }
    // The mapped socket map, or null before it is created.
    dschannel::SocketMap* SocketMap() const { return MappedAs<dschannel::SocketMap>(); }

    // Lowest free slot, or dschannel::kNoFreeSlot when all are taken.
    std::size_t FindFreeSlot() const;
    // Marks and returns the lowest free slot, or dschannel::kNoFreeSlot.
    std::size_t AcquireSlot();
    // Clears the mark of slot; a number outside the table changes nothing.
    void ReleaseSlot(std::size_t slot);
    bool IsSlotInUse(std::size_t slot) const { return slot < m_inUse.size() && m_inUse[slot]; }

private:
    // Held open for clients; the module neither signals nor waits on them.
    std::optional<platform::NamedEvent> m_socketWait;
    std::optional<platform::NamedEvent> m_clientContact;
    std::array<bool, dschannel::kSlotCount> m_inUse{};
    std::array<std::string, kNameCount> m_names;
};
