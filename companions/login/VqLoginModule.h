#pragma once

#include "companions/common/VqCompanionModule.h"

// The login companion: logs the user in at the broker ("operation=login") and out again
// ("action=O").
//
//   login:  username, password, client, appSID  ->  Login.jsp
//           answer vqstatus, brokerstatus, username, fullname, login, domainip
//   logout: the user of the settings' UserSID    ->  Logout.jsp
//           answer vqstatus, brokerstatus
// Anything else is answered 455. A broker that cannot be reached is 503.
class VqLoginModule : public VqCompanionModule {
protected:
    std::string Answer(VqDevice& device) override;
    const char* Name() const override { return "VqLoginModule"; }

private:
    std::string Login(VqDevice& device);
    std::string Logout(VqDevice& device);
};
