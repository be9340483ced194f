#include "platform/sigterm_source.h"
#include "support/scratch_home.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace testsupport;

namespace {
// Sends SIGTERM to this process `times` times, one after the other has been handled, and
// returns how often the handler ran.
int handledAfter(int& calls, int times) {
    for (int i = 0; i < times; ++i) {
        const int before = calls;
        ::kill(::getpid(), SIGTERM);
        if (!pumpUntil([&] { return calls > before; }, 5)) {
            break;
        }
    }
    return calls;
}
} // namespace

// Each case runs in its own process (one test per process), so each installs the source once.
TEST(SigtermSource, EverySigtermReachesTheHandlerOnTheMainThread) {
    int calls = 0;
    EXPECT_EQ(installSigtermSource([&] { ++calls; }), std::nullopt);
    EXPECT_EQ(handledAfter(calls, 2), 2);
}

TEST(SigtermSource, WithoutDescriptorsLeftSigtermStillQuitsInOrder) {
    // Every descriptor taken, so no self-pipe can be made.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> taken;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
        taken.push_back(fd);
    }
    int calls = 0;
    const auto note = installSigtermSource([&] { ++calls; });
    for (int fd : taken) {
        ::close(fd);
    }
    ::setrlimit(RLIMIT_NOFILE, &old);
    ASSERT_TRUE(note);
    EXPECT_EQ(*note, "SIGTERM: no self-pipe (Too many open files); checking for it every 0.2 s");
    EXPECT_EQ(handledAfter(calls, 2), 2);
}
