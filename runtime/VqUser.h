#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The logged-in user: identifiers kept in step with the settings, and two lists that the
// login module hands over (copied and freed here, read elsewhere).
class VqUser {
public:
    struct ListAEntry {  // 312 bytes, laid out as the login module writes them
        char text1[128];
        char text2[128];
        char text3[32];
        std::int32_t values[6];
    };
    static_assert(sizeof(ListAEntry) == 312);
    using ListBBlock = std::array<std::byte, 132>;

    int Load();
    int SetUID(const char* text);
    int SetSID(const char* text);
    void CopyFrom(const VqUser& user);

    const char* GetUID() const { return m_szUserUID ? m_szUserUID->c_str() : nullptr; }
    const char* GetSID() const { return m_szUserSID ? m_szUserSID->c_str() : nullptr; }
    std::vector<ListAEntry>& ListA() { return m_listA; }
    std::vector<ListBBlock>& ListB() { return m_listB; }
    const std::vector<ListAEntry>& ListA() const { return m_listA; }
    const std::vector<ListBBlock>& ListB() const { return m_listB; }

private:
    std::optional<std::string> m_szUserUID;
    std::optional<std::string> m_szUserSID;
    std::vector<ListAEntry> m_listA;
    std::vector<ListBBlock> m_listB;
};
