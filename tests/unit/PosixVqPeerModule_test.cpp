#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "framework/VqPeerModule.h"
#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

// On Linux the first send after the peer's close already fails; Windows takes it and fails later.
TEST(PosixVqPeerModuleSend, APeerThatHasGoneIsAnErrorNotSigpipe) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ::close(fds[1]);
    EXPECT_EQ(VqPeerModule::SendBuffer("data", 4, fds[0]), 0);
    ::close(fds[0]);
}

}  // namespace
