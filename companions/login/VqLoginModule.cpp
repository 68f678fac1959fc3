/*
 * Answers the login companion's requests. Answer sends action=O to Logout, operation=login to
 * Login and anything else to a 455 answer; the action is checked first, so a request carrying both
 * is a logout. Login forwards the credentials over the password path and keeps the broker's user
 * on a 200. Logout names the user by the settings' UserSID, not by a request value.
 */
#include "companions/login/VqLoginModule.h"

#include <array>
#include <span>

#include "companions/common/BrokerQuery.h"
#include "companions/common/StatusText.h"
#include "framework/ModuleExports.h"
#include "runtime/Flavor.h"
#include "runtime/VqSettings.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {
constexpr char kLogoutAction[] = "O";
constexpr char kLoginPage[] = "Login";
constexpr char kLogoutPage[] = "Logout";
constexpr std::size_t kUserSIDSize = 256;
}  // namespace

std::string VqLoginModule::Answer(VqDevice& device) {
    // Param's decoded value is compared exactly and case-sensitively, unlike IsOperation, so "o"
    // does not log out.
    if (Param("action") == kLogoutAction) return Logout(device);
    if (IsOperation("login")) return Login(device);
    Trace("unknown request");
    return StatusText()
        .Add("vqstatus", kUnknownOperationStatus)
        .Add("brokerstatus", kUnknownOperationStatus)
        .Text();
}

std::string VqLoginModule::Login(VqDevice& device) {
    const std::string user = Param("username");
    Trace("login of", user.c_str());
    // The password travels over TLS to the secure port when the broker has one, unless plain HTTP
    // was chosen.
    const BrokerReply reply = AskBroker(device, kLoginPage,
                                        BrokerQuery()
                                            .Add("username", user)
                                            .Add("password", Param("password"))
                                            .Add("client", Param("client"))
                                            .Add("appSID", Param("appSID"))
                                            .Text(),
                                        Carries::Password);
    // Only a 200 sets the user; any other status leaves it cleared.
    if (reply.Ok()) TakeUser(reply);
    return StatusText()
        .Add("vqstatus", reply.status)
        .Add("brokerstatus", reply.status)
        .Add("username", reply.Detail("username"))
        .Add("fullname", reply.Detail("fullname"))
        .Add("login", reply.Detail("login"))
        .Add("domainip", reply.Detail("domainip"))
        .Text();
}

std::string VqLoginModule::Logout(VqDevice& device) {
    // The buffer is zero-filled, so if GetUserSID writes nothing it reads as an empty SID.
    std::array<char, kUserSIDSize> sid{};
    VqSettings::GetInstance()->GetUserSID(std::span<char>(sid));
    Trace("logout of", sid.data());
    const BrokerReply reply =
        AskBroker(device, kLogoutPage, BrokerQuery().Add("userSID", sid.data()).Add("appSID", Param("appSID")).Text());
    return StatusText().Add("vqstatus", reply.status).Add("brokerstatus", reply.status).Text();
}

VQ_DEFINE_MODULE_EXPORTS(VqLoginModule);

VQ_MODULE_EXPORT void* GetUserObject(void* module) {
    return VqCompanionModule::UserOf(module);
}
