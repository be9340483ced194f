/*
 * Checks StatusRefresh's timer in normal and test mode. The idle interval is 60 s, or 2 s in test
 * mode. While the menu is open the timer runs every 2000 ms. When the menu closes it goes back to
 * the idle interval, and it stays active throughout.
 */
#include "hub/status_refresh.h"
#include "support/scripted_host.h"

#include <gtest/gtest.h>

using namespace testsupport;

// The menu's refresh rhythm: the idle interval, 2 s while the menu is open, back when it closes.
TEST(StatusRefreshRhythm, TwoSecondsWhileOpenAndIdleOtherwise) {
    for (bool testing : {false, true}) {
        SCOPED_TRACE(testing ? "test mode" : "normal");
        ScriptedHost host;
        host.testing = testing;
        StatusRefresh refresh(
            host, [](const std::string&) {}, [](const AdminStatus&) {});
        const int idle = testing ? 2000 : 60000;
        // idleRefresh is in seconds and the timer interval in milliseconds, hence the factor 1000.
        EXPECT_EQ(refresh.idleRefresh() * 1000, idle);

        refresh.scheduleStatusRefresh(refresh.idleRefresh());
        ASSERT_TRUE(refresh.timer()->isActive());
        EXPECT_EQ(refresh.timer()->interval(), idle);
        refresh.menuWillOpen();
        ASSERT_TRUE(refresh.timer()->isActive());
        EXPECT_EQ(refresh.timer()->interval(), 2000);
        refresh.menuDidClose();
        ASSERT_TRUE(refresh.timer()->isActive());
        EXPECT_EQ(refresh.timer()->interval(), idle);
    }
}
