#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "framework/VqPeerModule.h"
#include "runtime/VqUser.h"
#include "runtime/net/VqJspResponse.h"

class VqDevice;

// What the companion modules share: the request parsed from the text the shared-desktop
// plug-in sends, the host's device taken from the request record, one broker page asked for
// each operation, and the user the broker named after a successful login or registration.
// Pages are asked through the configured proxy like every other broker page of the plug-in:
// plain HTTP to the broker's current port, except that a page carrying a password goes over
// TLS to the secure port whenever the broker has one, unless plain HTTP was asked for.
class VqCompanionModule : public VqPeerModule {
public:
    static constexpr int kNoDeviceStatus = 400;
    static constexpr int kUnknownOperationStatus = 455;
    static constexpr int kBrokerUnreachableStatus = 503;
    static constexpr char kOkStatus[] = "200";

    VqCompanionModule();
    ~VqCompanionModule() override;
    VqCompanionModule(const VqCompanionModule&) = delete;
    VqCompanionModule& operator=(const VqCompanionModule&) = delete;

    char* Execute(char* requestText, void* request) final;

    // The user of the last successful login or registration of this object, or null.
    VqUser* User() const { return m_user.get(); }
    // GetUserObject's work: the user of the live module object of this library at that
    // address, or null (also for a null or foreign pointer, which is never read).
    static void* UserOf(void* module);

protected:
    struct BrokerReply {
        std::string status;                       // the answer's StatusCode, "503" when not reached
        std::unique_ptr<VqJspResponse> response;  // null when not reached

        bool Ok() const { return status == kOkStatus; }
        // The detail value as the broker gave it, empty when absent.
        std::string Detail(const char* key) const;
    };

    // The answer text of the current request (parameters parsed, device present).
    virtual std::string Answer(VqDevice& device) = 0;
    // The name this module logs under.
    virtual const char* Name() const = 0;

    // A request value with "%XX" decoded (nothing else is changed); empty when absent.
    std::string Param(const char* key);
    bool IsOperation(const char* name);
    enum class Carries { Nothing, Password };
    // Fetches /pyrn/<page>.jsp?<query> from the device's broker.
    BrokerReply AskBroker(VqDevice& device, std::string_view page, const std::string& query,
                          Carries carries = Carries::Nothing);
    // The broker's userUID and userSID become this module's user.
    void TakeUser(const BrokerReply& reply);
    void Trace(const char* text, const char* detail = nullptr) const;

private:
    std::unique_ptr<VqUser> m_user;
};
