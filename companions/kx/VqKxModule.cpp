/*
 * Answers the registration companion's requests. Answer chooses Register or RegisterApp by the
 * operation value and answers 455 for both statuses otherwise. Register checks its fields locally
 * before asking the broker, sends the password over the password path, and keeps the broker's user
 * on a 200. RegisterApp forwards the user name and application name without a password.
 * GetUserObject exports the shared UserOf lookup.
 */
#include "companions/kx/VqKxModule.h"

#include "companions/common/BrokerQuery.h"
#include "companions/common/StatusText.h"
#include "framework/ModuleExports.h"
#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {
constexpr char kRegisterPage[] = "Register";
constexpr char kRegisterAppPage[] = "RegisterApp";
constexpr char kNotLoggedIn[] = "0";
}  // namespace

std::string VqKxModule::Answer(VqDevice& device) {
    if (IsOperation("registerapp")) return RegisterApp(device);
    if (IsOperation("register")) return Register(device);
    Trace("unknown request");
    return StatusText()
        .Add("vqstatus", kUnknownOperationStatus)
        .Add("brokerstatus", kUnknownOperationStatus)
        .Text();
}

std::string VqKxModule::Register(VqDevice& device) {
    const std::string user = Param("username");
    const std::string password = Param("password");
    Trace("registration of", user.c_str());
    // Example: password "a" with password2 "b" gives 431. An empty user name gives 430 even when
    // the passwords differ, because the missing-field check comes first.
    int refused = 0;
    if (user.empty() || password.empty()) refused = kMissingFieldStatus;
    else if (password != Param("password2")) refused = kPasswordMismatchStatus;
    // A local refusal still returns every key of a broker answer, with loginstatus "0" and the
    // rest empty.
    if (refused != 0) {
        // Refused before the broker is asked: there is no broker status.
        return StatusText()
            .Add("vqstatus", refused)
            .Add("brokerstatus", "")
            .Add("alias", "")
            .Add("fullname", "")
            .Add("loginstatus", kNotLoggedIn)
            .Add("password", "")
            .Add("password2", "")
            .Add("email", "")
            .Text();
    }

    // BrokerQuery URL-encodes each value, so an "&" in a full name cannot add a key.
    const BrokerReply reply = AskBroker(device, kRegisterPage,
                                        BrokerQuery()
                                            .Add("username", user)
                                            .Add("password", password)
                                            .Add("fullname", Param("fullname"))
                                            .Add("email", Param("email"))
                                            .Add("client", Param("client"))
                                            .Text(),
                                        Carries::Password);
    // Only a 200 sets the user; otherwise it stays cleared from Execute.
    if (reply.Ok()) TakeUser(reply);
    // A reply without loginstatus reads as not logged in, "0".
    const std::string loginStatus = reply.Detail("loginstatus");
    // Both password keys are returned empty whatever the broker sent.
    return StatusText()
        .Add("vqstatus", reply.status)
        .Add("brokerstatus", reply.status)
        .Add("alias", reply.Detail("alias"))
        .Add("fullname", reply.Detail("fullname"))
        .Add("loginstatus", loginStatus.empty() ? kNotLoggedIn : loginStatus)
        .Add("password", "")
        .Add("password2", "")
        .Add("email", reply.Detail("email"))
        .Text();
}

std::string VqKxModule::RegisterApp(VqDevice& device) {
    const std::string user = Param("username");
    Trace("application registration of", user.c_str());
    // Without Carries::Password this goes plain to the current port, even when the broker has a
    // secure port.
    const BrokerReply reply = AskBroker(
        device, kRegisterAppPage, BrokerQuery().Add("username", user).Add("appname", Param("appname")).Text());
    return StatusText().Add("vqstatus", reply.status).Add("brokerstatus", reply.status).Text();
}

VQ_DEFINE_MODULE_EXPORTS(VqKxModule);

// A null or foreign pointer yields null; it is only compared, never read.
VQ_MODULE_EXPORT void* GetUserObject(void* module) {
    return VqCompanionModule::UserOf(module);
}
