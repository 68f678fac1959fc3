#pragma once
// Helpers of the Windows backends only: who this process runs as, and whether a security
// descriptor keeps its object to that user.
#include <windows.h>

#include <string>

namespace platform {

// The user of this process's token.
class CurrentUser {
public:
    CurrentUser() {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        DWORD size = 0;
        m_found = ::GetTokenInformation(token, TokenUser, m_buffer, sizeof m_buffer, &size) != 0;
        ::CloseHandle(token);
    }
    // Null when the token could not be read.
    PSID Sid() const { return m_found ? reinterpret_cast<const TOKEN_USER*>(m_buffer)->User.Sid : nullptr; }

private:
    alignas(TOKEN_USER) BYTE m_buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE] = {};
    bool m_found = false;
};

// Why sd does not keep its object to user (empty when it does): user itself must own it (an
// Administrators owner is not enough), and its access list may allow nothing to anyone but user,
// SYSTEM and Administrators. Without an access list everyone may do anything. Denying entries
// only narrow access, and entries only inherited by children do not apply to the object itself.
inline std::string OwnerOnlyRefusal(PSECURITY_DESCRIPTOR sd, PSID user) {
    PSID owner = nullptr;
    BOOL ownerDefaulted = FALSE;
    if (user == nullptr || !::GetSecurityDescriptorOwner(sd, &owner, &ownerDefaulted) || owner == nullptr ||
        !::EqualSid(owner, user))
        return "not owned by this user";
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (!::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted)) return "its access list cannot be read";
    if (!present || dacl == nullptr) return "it has no access list, so anyone may use it";
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!::GetAce(dacl, i, &entry)) return "its access list cannot be read";
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0 || header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return "its access list has entries of a kind not checked here";
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        const PSID sid = &allowed->SidStart;
        if (allowed->Mask != 0 && !::EqualSid(sid, user) && !::IsWellKnownSid(sid, WinLocalSystemSid) &&
            !::IsWellKnownSid(sid, WinBuiltinAdministratorsSid))
            return "others may access it (only this user, SYSTEM and Administrators may)";
    }
    return {};
}

}  // namespace platform
