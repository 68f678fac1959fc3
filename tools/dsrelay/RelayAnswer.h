#pragma once

#include <string>

// Why the relay turns a request down; the body's leading number is what the client reads.
enum class RelayRefusal { BadRequest, NoSuchDesktop, AlreadyHosted, AlreadyJoined, Full };

// The accepting answer: the connection carries the stream right after its body "200".
std::string AcceptAnswer();
std::string RefusalAnswer(RelayRefusal why);
// The relay checks: a GET of the test page, and the probe (answered with the probe's own bytes).
std::string TestPageAnswer();
std::string ProbeAnswer();
const char* RefusalName(RelayRefusal why);
