// kxds's bridge between two sockets, the same on both systems (Linux splices, Windows copies):
// bytes cross both ways in order, an end of input crosses as a half-close, and the stop socket
// ends it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/Sockets.h"
#include "runtime/Flavor.h"
#include "tools/kxds/Bridge.h"

// The unit tests link the whole runtime, which asks which plug-in it serves.
VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

namespace sockets = platform::sockets;
using sockets::OwnedSocket;

constexpr int kIoSeconds = 30;
constexpr std::chrono::seconds kIdle{30};

std::string Pattern(std::size_t size, char first) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(first + i % 23);
    return text;
}

bool SendAll(socket_t s, const std::string& text) {
    for (std::size_t sent = 0; sent < text.size();) {
        const long n = sockets::Send(s, text.data() + sent, text.size() - sent, false);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Everything up to the end of the stream; what came before a failure.
std::string ReadToEnd(socket_t s) {
    std::string text;
    char buffer[16 * 1024];
    for (long n; (n = sockets::Receive(s, buffer, sizeof buffer, false)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// viewer <-> a ==Bridge== b <-> desktop
struct Rig {
    OwnedSocket viewer, a, b, desktop, stop, poke;

    bool Make() {
        if (!sockets::Pair(viewer, a) || !sockets::Pair(b, desktop) || !sockets::Pair(stop, poke)) return false;
        return sockets::SetIoTimeouts(viewer.Get(), kIoSeconds) && sockets::SetIoTimeouts(desktop.Get(), kIoSeconds);
    }
    std::future<bool> Start() {
        return std::async(std::launch::async, [this] { return Bridge(a.Get(), b.Get(), stop.Get(), kIdle); });
    }
};

TEST(KxdsBridgeTest, BytesCrossBothWaysAndEachEndCrossesAsAHalfClose) {
    struct Case {
        std::size_t fromViewer, fromDesktop;
    };
    // Small messages, and more than a turn's budget each way at once.
    for (const Case c : {Case{5, 12}, Case{0, 7}, Case{3 << 20, 2 << 20}}) {
        SCOPED_TRACE(std::to_string(c.fromViewer) + "/" + std::to_string(c.fromDesktop));
        Rig rig;
        ASSERT_TRUE(rig.Make());
        auto bridged = rig.Start();
        const std::string up = Pattern(c.fromViewer, 'a'), down = Pattern(c.fromDesktop, 'A');
        auto viewerSends = std::async(std::launch::async, [&] {
            const bool sent = SendAll(rig.viewer.Get(), up);
            sockets::ShutdownSend(rig.viewer.Get());
            return sent;
        });
        auto desktopSends = std::async(std::launch::async, [&] {
            const bool sent = SendAll(rig.desktop.Get(), down);
            sockets::ShutdownSend(rig.desktop.Get());
            return sent;
        });
        auto desktopGot = std::async(std::launch::async, [&] { return ReadToEnd(rig.desktop.Get()); });
        const std::string viewerGot = ReadToEnd(rig.viewer.Get());
        EXPECT_TRUE(viewerSends.get());
        EXPECT_TRUE(desktopSends.get());
        EXPECT_TRUE(viewerGot == down) << viewerGot.size();
        const std::string atDesktop = desktopGot.get();
        EXPECT_TRUE(atDesktop == up) << atDesktop.size();
        EXPECT_TRUE(bridged.get());
    }
}

TEST(KxdsBridgeTest, TheStopSocketEndsItWhileBothSidesAreSilent) {
    Rig rig;
    ASSERT_TRUE(rig.Make());
    auto bridged = rig.Start();
    ASSERT_TRUE(SendAll(rig.viewer.Get(), "hi"));
    char got[2] = {};
    ASSERT_EQ(sockets::Receive(rig.desktop.Get(), got, sizeof got, false), 2);
    ASSERT_TRUE(SendAll(rig.poke.Get(), "x"));
    EXPECT_FALSE(bridged.get());
}

}  // namespace
