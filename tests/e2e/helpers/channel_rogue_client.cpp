// A desktop-sharing client that misbehaves on purpose, for the channel's robustness tests:
//   hold                   takes the mutex, says "locked" and sleeps until it is killed
//   signal-and-exit TEXT   takes the mutex, writes TEXT, signals the send event and exits
//                          without waiting for the answer or releasing the mutex
//   unterminated           writes a request field full to its last byte with no terminator,
//                          signals, waits for the answer and prints it like kxds
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "dsclient/ChannelLayout.h"
#include "platform/NamedEvent.h"
#include "platform/NamedMutex.h"
#include "platform/SharedObject.h"

namespace {

constexpr std::chrono::milliseconds kTimeout{20'000};

std::string Name(std::string_view suffix) { return dschannel::ObjectName(dschannel::kAppName, suffix); }

}  // namespace

int main(int argc, char** argv) {
    using namespace dschannel;
    const std::string_view mode = argc > 1 ? argv[1] : "";
    auto record = platform::SharedObject::Open(Name(kMsgMemSuffix), sizeof(MessageRecord),
                                               [](std::span<std::byte>) { return true; });
    auto send = platform::NamedEvent::Open(Name(kMsgSendSuffix));
    auto done = platform::NamedEvent::Open(Name(kMsgDoneSuffix));
    auto mutex = platform::NamedMutex::Open(Name(kMsgMutexSuffix));
    if (!record || !send || !done || !mutex) return 3;
    const auto locked = mutex->Lock(kTimeout);
    if (locked != platform::NamedMutex::LockResult::Acquired && locked != platform::NamedMutex::LockResult::Abandoned)
        return 4;
    MessageRecord* r = record->As<MessageRecord>();
    r->clientPid = static_cast<std::uint32_t>(::getpid());

    if (mode == "hold") {
        std::printf("locked\n");
        std::fflush(stdout);
        for (;;) ::pause();
    }
    if (mode == "signal-and-exit" && argc == 3) {
        const std::string_view text = argv[2];
        const std::size_t n = std::min(text.size(), kMaxTextLength);
        std::memcpy(r->request, text.data(), n);
        r->request[n] = '\0';
        r->requestNumber = 1;
        send->Set();
        std::printf("signalled\n");
        std::fflush(stdout);
        ::_exit(0);  // dies holding the mutex, answer unread
    }
    if (mode == "unterminated") {
        std::memset(r->request, 'A', sizeof r->request);
        done->Wait(std::chrono::milliseconds::zero());
        send->Set();
        if (!done->Wait(kTimeout)) return 5;
        std::printf("%d\n%.*s", r->status, static_cast<int>(::strnlen(r->response, kMaxTextLength)), r->response);
        mutex->Unlock();
        return 0;
    }
    std::fprintf(stderr, "usage: channel_rogue_client hold | signal-and-exit TEXT | unterminated\n");
    return 2;
}
