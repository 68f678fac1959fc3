#pragma once

#include <string>

// Why the relay turns a client down: for its log only. The client reads one answer for every
// reason, so it cannot learn which shared desktops exist or are hosted.
enum class RelayRefusal {
    BadRequest,
    NoUser,
    NotAdmitted,
    BrokerFailed,
    BrokerBusy,
    BrokerTimedOut,
    NoSuchDesktop,
    AlreadyHosted,
    AlreadyJoined,
    Full,
    SourcePending,
    SourceWaiting,
    SourcePaired,
    EarlyDrop,
};

// The accepting answer: the connection carries the stream right after its body "200".
std::string AcceptAnswer();
// The one refusal, whatever its reason.
const std::string& RefusalAnswer();
// The relay checks: a GET of the test page, and the probe (answered with the probe's own bytes).
std::string TestPageAnswer();
std::string ProbeAnswer();
// For the log: "refused: " and the reason.
const char* RefusalName(RelayRefusal why);
