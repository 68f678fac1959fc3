#pragma once

#include "companions/common/VqCompanionModule.h"

// The registration companion: registers a new user ("operation=register") or an application
// for a user ("operation=registerapp") at the broker.
//
//   register:    username, password, password2, fullname, email, client  ->  Register.jsp
//                answer vqstatus, brokerstatus, alias, fullname, loginstatus, password,
//                password2, email. The two password keys are always empty: the password
//                never travels back. Checked here first: no user name or password is 430,
//                two passwords that differ are 431 (the broker is not asked then).
//   registerapp: username, appname  ->  RegisterApp.jsp;  answer vqstatus, brokerstatus
// Anything else is answered 455. A broker that cannot be reached is 503.
class VqKxModule : public VqCompanionModule {
public:
    static constexpr int kMissingFieldStatus = 430;
    static constexpr int kPasswordMismatchStatus = 431;

protected:
    std::string Answer(VqDevice& device) override;
    const char* Name() const override { return "VqKxModule"; }

private:
    std::string Register(VqDevice& device);
    std::string RegisterApp(VqDevice& device);
};
