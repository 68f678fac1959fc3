/*
 * Loads the user's identifiers from the settings and writes every identifier it sets back to them.
 * It also deep-copies another user's identifiers and both lists.
 */
#include "runtime/VqUser.h"

#include <cstring>

#include "runtime/VqSettings.h"

namespace {
constexpr std::size_t kIdTextSize = 256;

// Reads at most N-1 bytes and always terminates, so a source field without a terminator is cut
// rather than overrun.
template <std::size_t N>
void CopyCut(char (&to)[N], const char* from) {
    std::strncpy(to, from, N - 1);
    to[N - 1] = '\0';
}
}  // namespace

int VqUser::Load() {
    VqSettings* s = VqSettings::GetInstance();
    char uid[kIdTextSize] = {};
    char sid[kIdTextSize] = {};
    s->GetUserUID(uid);
    s->GetUserSID(sid);
    // Both arrays are non-null, so both identifiers are always set and Load returns 0; a missing
    // key leaves an identifier of "0".
    SetUID(uid);
    SetSID(sid);
    return m_szUserUID && m_szUserSID ? 0 : -1;
}

int VqUser::SetUID(const char* text) {
    if (!text) return 0;
    m_szUserUID = text;
    VqSettings::GetInstance()->SetUserUID(text);
    return 0;
}

int VqUser::SetSID(const char* text) {
    if (!text) return 0;
    m_szUserSID = text;
    VqSettings::GetInstance()->SetUserSID(text);
    return 0;
}

void VqUser::CopyFrom(const VqUser& user) {
    m_szUserUID.reset();
    m_szUserSID.reset();
    m_listA.clear();
    m_listB.clear();
    // A source without an identifier passes null, which leaves this identifier unset and the
    // settings untouched.
    SetUID(user.GetUID());
    SetSID(user.GetSID());
    for (const ListAEntry& from : user.m_listA) {
        ListAEntry& to = m_listA.emplace_back();
        CopyCut(to.text1, from.text1);
        CopyCut(to.text2, from.text2);
        CopyCut(to.text3, from.text3);
        std::memcpy(to.values, from.values, sizeof to.values);
    }
    m_listB = user.m_listB;
}
