/*
 * Unit tests of the hub's exit classification, restart limit, preferred port order and bind check.
 * Times are built as steady_clock points from offsets in seconds, so the sliding window is tested
 * without waiting. Listener holds a real listening socket for canBind to run into.
 */
#include "hub/ports.h"
#include "hub/restart_policy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
using Clock = std::chrono::steady_clock;

Clock::time_point at(Clock::time_point t0, double seconds) {
    // duration_cast is needed because a duration held in double does not convert implicitly to the
    // clock's integer ticks.
    return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// A listening socket on an ephemeral port; closed when it goes out of scope.
class Listener {
  public:
    explicit Listener(in_addr_t address) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(address);
        // Port 0 lets the kernel choose a free port, which getsockname reads back below.
        addr.sin_port = 0;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(fd_, 4), 0);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    // Closing frees the port for the check made after the listener's scope ends.
    ~Listener() { ::close(fd_); }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};
} // namespace

// Only 65 and 66 are data statuses; their neighbours 64 and 67, as well as 0 and negative values,
// all count as crashes.
TEST(ClassifyExit, OnlyTheTwoDataStatusesAreNotCrashes) {
    struct Case {
        int32_t status;
        HubExit exit;
    } cases[] = {{65, HubExit::upgradeFailed}, {66, HubExit::dataTooNew}, {0, HubExit::crash},
                 {1, HubExit::crash},          {9, HubExit::crash},       {-1, HubExit::crash},
                 {64, HubExit::crash},         {67, HubExit::crash}};
    for (const auto& c : cases) {
        EXPECT_EQ(classifyExit(c.status), c.exit) << c.status;
    }
}

TEST(RestartPolicy, ThreeRestartsInAnySixtySeconds) {
    const auto t0 = Clock::now();
    // The window is 60 seconds, and a call exactly 60 seconds after an earlier one no longer
    // counts it: with {0, 30, 40}, the call at 60 sees only 30 and 40. Refused calls are not
    // recorded: with {0, 1, 2, 50, 55}, the calls at 50 and 55 are refused, so at 60 only 1 and 2
    // remain inside the window and the restart is allowed.
    struct Case {
        const char* name;
        std::vector<double> earlier; // calls before the one checked, in seconds after t0
        double now;
        bool allowed;
    } cases[] = {
        {"first", {}, 0, true},
        {"third at the same instant", {0, 0}, 0, true},
        {"fourth at the same instant", {0, 0, 0}, 0, false},
        {"fifth exactly 60 s after the first", {0, 0, 0, 0}, 60, true},
        {"59.9 s after the first", {0, 0, 0}, 59.9, false},
        {"sliding: oldest of three gone", {0, 30, 40}, 60, true},
        {"sliding: two still inside", {0, 30, 40, 60}, 61, false},
        {"a refusal does not lengthen the wait", {0, 1, 2, 50, 55}, 60, true},
    };
    for (const auto& c : cases) {
        RestartPolicy policy;
        for (double s : c.earlier) {
            policy.shouldRestart(at(t0, s));
        }
        EXPECT_EQ(policy.shouldRestart(at(t0, c.now)), c.allowed) << c.name;
    }
    // With 1 and 5, one restart is allowed, then none until 5 seconds have passed.
    RestartPolicy tight(1, 5);
    EXPECT_TRUE(tight.shouldRestart(t0));
    EXPECT_FALSE(tight.shouldRestart(at(t0, 4.9)));
    EXPECT_TRUE(tight.shouldRestart(at(t0, 5)));
}

TEST(PreferredPorts, LastGoodPortFirstWhenInRange) {
    // Builds head followed by from..to without skip; a skip of 0 removes nothing in these ranges.
    auto range = [](std::vector<int> head, int from, int to, int skip) {
        for (int p = from; p <= to; ++p) {
            if (p != skip) {
                head.push_back(p);
            }
        }
        return head;
    };
    struct Case {
        std::optional<int> last;
        std::vector<int> order;
    } cases[] = {
        {std::nullopt, range({}, 8200, 8209, 0)}, {8200, range({}, 8200, 8209, 0)},
        {8203, range({8203}, 8200, 8209, 8203)},  {8209, range({8209}, 8200, 8208, 0)},
        {8210, range({}, 8200, 8209, 0)},         {8199, range({}, 8200, 8209, 0)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(preferredPorts(c.last), c.order) << c.last.value_or(-1);
    }
    // Here the range is 3 ports from 9000; a range of zero length is empty even when there is a
    // last port.
    EXPECT_EQ(preferredPorts(9002, 9000, 3), (std::vector<int>{9002, 9000, 9001}));
    EXPECT_EQ(preferredPorts(9000, 9000, 0), std::vector<int>{});
}

TEST(CanBind, FalseWhileSomeoneListensOnLoopbackOrAllInterfaces) {
    for (in_addr_t address : {INADDR_LOOPBACK, INADDR_ANY}) {
        int port;
        {
            Listener listener(address);
            port = listener.port();
            // INADDR_ANY is zero, so a zero address is reported as all interfaces.
            EXPECT_FALSE(canBind(port)) << "listener on " << (address ? "127.0.0.1" : "0.0.0.0");
        }
        // The same port once the listener has gone.
        EXPECT_TRUE(canBind(port));
    }
}
