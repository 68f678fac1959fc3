#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dsclient/ClientWatch.h"
#include "dsclient/DsChannelData.h"
#include "dsclient/kxAsyncMsgServer.h"
#include "framework/VqLookupTable.h"
#include "platform/ProcessWatch.h"
#include "platform/Sockets.h"
#include "runtime/VqDomain.h"
#include "runtime/VqUser.h"
#include "runtime/net/VqNetUtil.h"

class CompanionCall;
class VqDevice;
class VqJspResponse;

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
    // Before the listener starts: the thread that tells it of clients that ended.
    void StartWatchingClients();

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

    // The broker is told of a viewer that joined or left; the client's answer stays as it is.
    void NotifyBrokerOfSharedDesktopJoin(std::string_view alias, std::string_view name);
    void NotifyBrokerOfSharedDesktopLeave(std::string_view alias, std::string_view sid, std::string_view name);

    // Socket steps: each takes a slot, opens its socket and hands it to the requesting client,
    // writing the status word and text either way.
    enum class RelayKind { Host, Join };
    void CreateHostSocket(int port);
    void ConnectToVncHost(const std::string& address, int port);
    bool ConnectToDsProxy(const std::string& relay, int port, RelayKind kind, const VqLookupTable& request,
                          int sharedDesktopSid);
    // Tries the ports of a list split at "," and line feeds, in order, until one succeeds.
    bool ConnectToDsProxyPorts(const std::string& relay, std::string_view ports, RelayKind kind,
                               const VqLookupTable& request, int sharedDesktopSid);

private:
    struct QueryValue {
        std::string_view key;
        std::string_view value;
    };
    // One broker page with the five identity values first, then extra in order; the answer's
    // status code is absent when the broker was not reached.
    void AskBroker(std::string_view page, std::initializer_list<QueryValue> extra, VqJspResponse& answer);
    // Lowest free slot, after freeing those of clients that have ended; kNoFreeSlot when none.
    std::size_t TakeSlot();
    // Gives slot's socket to the requesting client; on failure the slot is released.
    bool HandOver(std::size_t slot, std::string_view duplicationText,
                  const std::function<std::string(std::int32_t)>& successText);
    // Closes the module's socket of slot (when there is one) and frees the slot and its entry.
    // False with errno when the close failed.
    bool ReleaseSocketSlot(std::size_t slot);
    void ReleaseSlotsOfEndedClients();
    // Hands the processes of the clients that hold slots to the watch.
    void RefreshClientWatch();
    void OnWatchEvent() override;
    // A hand-over's new owner is watched after the answer: the client need not wait for that.
    void AfterAnswer() override;
    // "stophosting" and "disconnect": releases the slot of the request's offset and answers;
    // the slot when one was released.
    std::optional<std::size_t> ReleaseRequestedSlot(const VqLookupTable& request);

    // A login or registration while another program is logged in only counts this one and
    // answers at once (true); otherwise marks the login begun (false).
    bool AnswerIfAlreadyLoggedIn(const char* client);
    // After the broker's success: the device's flag and status, the companion's user, the count.
    void CompleteLogin(CompanionCall& call, const char* client);
    std::size_t AppIndex(std::string_view client) const;
    void Answer(int status, std::string_view text);

    DsChannelData m_DsData;
    // The module's own handle of each slot's socket, INVALID_SOCKET when the slot is free.
    std::array<socket_t, dschannel::kSlotCount> m_sockets;
    // Per handed-over slot, the client's process, which tells when it ends: a client that dies
    // without releasing does not keep its sockets open here.
    std::array<platform::ProcessHandle, dschannel::kSlotCount> m_slotOwners;
    std::optional<platform::NamedEvent> m_clientEnded;
    ClientWatch m_clientWatch;
    bool m_watchBehind = false;  // an owner was added since the watch was last refreshed
    std::array<std::int32_t, kAppCounters> m_appCounts{};
    VqLookupTable m_appTable;
    std::unique_ptr<VqUser> m_pUser;
    VqDomain m_domain;
    VqNetUtil m_netUtil;
    VqDevice* m_pDevice = nullptr;
};
