/*
 * Names the socket channel's objects after the application, opens its two events and keeps the
 * module's slot table. CreateObjects opens the events under the names that SetAppName formed, so
 * the name is set first. A slot is marked by AcquireSlot and cleared by ReleaseSlot.
 */
#include "dsclient/DsChannelData.h"

namespace {

// The longest application name with the Client_Contact suffix must fit the name field with at
// least one byte to spare.
static_assert(dschannel::kMaxAppName + dschannel::kClientContactSuffix.size() < dschannel::kNameFieldSize);

}  // namespace

void DsChannelData::SetAppName(std::string_view name) {
    // The base stores the name first, because AppName() below reads it back to form each object
    // name.
    ChannelData::SetAppName(name);
    using namespace dschannel;
    m_names[kSocketMem] = ObjectName(AppName(), kSocketMemSuffix);
    m_names[kSocketWait] = ObjectName(AppName(), kSocketWaitSuffix);
    m_names[kClientContact] = ObjectName(AppName(), kClientContactSuffix);
}

bool DsChannelData::CreateObjects() {
    m_socketWait = platform::NamedEvent::Open(m_names[kSocketWait]);
    m_clientContact = platform::NamedEvent::Open(m_names[kClientContact]);
    return m_socketWait && m_clientContact;
}

void DsChannelData::CloseObjects() {
    m_socketWait.reset();
    m_clientContact.reset();
    CloseMapping();
}

// First fit: the lowest unmarked index wins, so a slot that was just released is reused before any
// higher one.
std::size_t DsChannelData::FindFreeSlot() const {
    for (std::size_t slot = 0; slot < m_inUse.size(); ++slot)
        if (!m_inUse[slot]) return slot;
    return dschannel::kNoFreeSlot;
}

std::size_t DsChannelData::AcquireSlot() {
    const std::size_t slot = FindFreeSlot();
    if (slot != dschannel::kNoFreeSlot) m_inUse[slot] = true;
    return slot;
}

void DsChannelData::ReleaseSlot(std::size_t slot) {
    if (slot < m_inUse.size()) m_inUse[slot] = false;
}
