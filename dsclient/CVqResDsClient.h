#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <pthread.h>
#include <string>
#include <string_view>

#include "dsclient/DsChannelData.h"
#include "dsclient/kxAsyncMsgServer.h"
#include "framework/VqLookupTable.h"
#include "runtime/VqDomain.h"
#include "runtime/VqUser.h"
#include "runtime/net/VqNetUtil.h"

class CompanionCall;
class VqDevice;

// The shared-desktop module: the message server whose requests are the desktop-sharing
// programs' operations, with the socket channel, the per-client login counters and the user
// object. One object per library, made when the library is loaded; every request runs on the
// listener thread, one at a time.
class CVqResDsClient : public kxAsyncMsgServer {
public:
    static constexpr int kAppSID = 7;
    static constexpr std::size_t kAppCounters = 2;
    static constexpr int kStatusBegun = 0;
    static constexpr int kStatusLoggedIn = 1;
    static constexpr int kStatusLoggedOut = 2;

    CVqResDsClient();
    ~CVqResDsClient() override;

    // The dispatcher.
    void ProcessRequest() override;
    bool Init() override;
    void Uninit() override;
    int Run(int unused) override;

    // The module's device: the host's device object, handed over by LoadListener.
    void SetDevice(VqDevice* device) { m_pDevice = device; }
    VqDevice* Device() const { return m_pDevice; }
    // The listener thread once started.
    void SetListenerThread(pthread_t thread) { m_listener = thread; }

    DsChannelData& DsData() { return m_DsData; }
    VqUser* GetUserObject() const { return m_pUser.get(); }
    // With a user: replaces the module's own with a deep copy of it (the copy also writes its
    // identifiers to the settings). Without: loads a new one from the settings.
    void SetUserObject(const VqUser* user);

    // Login counters per client program, found through the application table.
    void IncrementAppCount(std::string_view client);
    // Never takes a counter below 0: a logout without a login must not make every later
    // login look like a second one.
    void DecrementAppCount(std::string_view client);
    bool IsAnyAppActive() const;

    // Operations of the dispatcher; each sets the status word and, mostly, the response.
    void Login(const VqLookupTable& request, std::string_view requestText);
    void Logout(const VqLookupTable& request);
    void HostSharedDesktop(const VqLookupTable& request);
    void StopHosting(const VqLookupTable& request);
    void JoinSharedDesktop(const VqLookupTable& request);
    void Disconnect(const VqLookupTable& request);
    void CheckDeviceInit(const VqLookupTable& request);
    void Register(const VqLookupTable& request, std::string_view requestText);
    void RegisterApp(const VqLookupTable& request, std::string_view requestText);
    void ShutdownCorvane(const VqLookupTable& request);

private:
    // A login or registration while another program is logged in only counts this one and
    // answers at once (true); otherwise marks the login begun (false).
    bool AnswerIfAlreadyLoggedIn(const char* client);
    // After the broker's success: the device's flag and status, the companion's user, the count.
    void CompleteLogin(CompanionCall& call, const char* client);
    std::size_t AppIndex(std::string_view client) const;
    void Answer(int status, std::string_view text);

    DsChannelData m_DsData;
    // The module's own handle of each slot's socket, -1 when the slot is free.
    std::array<int, dschannel::kSlotCount> m_sockets;
    std::array<std::int32_t, kAppCounters> m_appCounts{};
    VqLookupTable m_appTable;
    std::unique_ptr<VqUser> m_pUser;
    VqDomain m_domain;
    VqNetUtil m_netUtil;
    VqDevice* m_pDevice = nullptr;
    pthread_t m_listener{};
};
