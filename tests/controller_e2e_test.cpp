/*
 * End-to-end tests of the controller's lifecycle: quitting with and without an open session,
 * dropping answers of an earlier run or of the other mode, reopening, and the status refresh
 * timer. Each test builds a ControllerRig whose scripted desktop answers alerts, may write hub
 * hooks first to shape the hub's answers, and checks the log, the app's flags and the rig's exit
 * code while pumping the event loop.
 */
#include "support/controller_rig.h"
#include "support/hub_data.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {
const bool environmentReady = enterRigEnvironment();
}

TEST(Quit, AnOpenSessionAsksAndCancelChangesNothing) {
    ControllerRig rig;
    // The hook makes the hub report an open session, so quitting asks first.
    writeHubHooks(rigDataDir(), R"({"session_open": true})");
    rig.launch();
    ASSERT_TRUE(rig.waitReady());
    // The second button is Cancel, so this first terminate must leave the hub running and the app
    // ready.
    rig.desktop.answer(alertSecondButton);
    rig.app->terminate();
    ASSERT_EQ(rig.desktop.alerts.size(), 1u);
    EXPECT_EQ(rig.desktop.alerts[0].message, "A session is open. End it and quit?");
    EXPECT_EQ(rig.desktop.alerts[0].buttons,
              (std::vector<std::string>{"End session and quit", "Cancel"}));
    EXPECT_EQ(rigLogCount("quit: session open"), 1);
    EXPECT_EQ(rigLogCount("quit cancelled (session open)"), 1);
    EXPECT_FALSE(rig.app->quitting);
    EXPECT_TRUE(rig.app->hub.isRunning());
    EXPECT_TRUE(rig.app->ready);
    // Half a second of event loop later the rig still has no exit code.
    pumpFor(0.5);
    EXPECT_FALSE(rig.exitCode);

    // The first button ends the session and quits: the exit code is 0, the hub has stopped and its
    // pid file is gone.
    rig.desktop.answer(alertFirstButton);
    rig.app->terminate();
    EXPECT_EQ(rigLogCount("quit: session end gave 200"), 1);
    EXPECT_TRUE(rig.app->quitting);
    ASSERT_TRUE(pumpUntil([&] { return rig.exitCode.has_value(); }, 30));
    EXPECT_EQ(*rig.exitCode, 0);
    EXPECT_FALSE(rig.app->hub.isRunning());
    EXPECT_FALSE(fs::exists(rigDataDir() / "hub.pid"));
}

TEST(Quit, NoSessionMeansNoQuestionAndASecondQuitIsRefused) {
    ControllerRig rig;
    rig.launch();
    ASSERT_TRUE(rig.waitReady());
    rig.app->terminate();
    EXPECT_TRUE(rig.desktop.alerts.empty());
    EXPECT_EQ(rigLogCount("quit: session none"), 1);
    // A second quit while the first is under way is refused with cancel; the first still reaches
    // its exit.
    EXPECT_EQ(rig.app->applicationShouldTerminate(), AppDelegate::TerminateReply::cancel);
    ASSERT_TRUE(pumpUntil([&] { return rig.exitCode.has_value(); }, 30));
    EXPECT_EQ(rigLogCount("Z quit\n"), 1);
}

TEST(Generation, AnAnswerOfAnEarlierRunChangesNothing) {
    ControllerRig rig;
    rig.launch();
    ASSERT_TRUE(rig.waitReady());
    // A new run begins; a poll still carrying the old number must not mark it ready.
    rig.app->ready = false;
    // waitUntilReady is given the previous generation, so its poll answers must be ignored and
    // "hub ready" stays logged only once, from the launch.
    rig.app->generation += 1;
    rig.app->waitUntilReady(rig.app->generation - 1,
                            std::chrono::steady_clock::now() + std::chrono::seconds(5));
    pumpFor(1.0);
    EXPECT_FALSE(rig.app->ready);
    EXPECT_EQ(rigLogCount("hub ready"), 1);
}

TEST(StatusRefresh, AnswersFromTheOtherModeAreDropped) {
    ControllerRig rig;
    rig.launch();
    ASSERT_TRUE(rig.waitReady());
    ASSERT_TRUE(pumpUntil([&] { return rig.app->lanAccess().state().pinSet.has_value(); }, 10));
    // Only the refreshes this test sends may arrive.
    rig.app->statusRefresh().timer()->stop();

    rig.app->statusLine.title = "marker";
    rig.app->lanAccess().stateForTesting().pinSet.reset();
    rig.app->refreshStatus();
    // Flipping demo while the answers travel makes them belong to the other mode, so neither the
    // status line nor pinSet may change.
    rig.app->demo = !rig.app->demo; // switched while the answers travel
    pumpFor(1.0);
    EXPECT_EQ(rig.app->statusLine.title, "marker");
    EXPECT_FALSE(rig.app->lanAccess().state().pinSet.has_value());

    // Back in the first mode a fresh refresh lands: the title shows the running hub and pinSet is
    // false.
    rig.app->demo = !rig.app->demo;
    rig.app->refreshStatus();
    ASSERT_TRUE(pumpUntil([&] { return rig.app->statusLine.title != "marker"; }, 5));
    EXPECT_EQ(rig.app->statusLine.title, "Running \u00b7 0 ergs connected");
    EXPECT_EQ(rig.app->lanAccess().state().pinSet, false);
}

TEST(Reopen, OpensTheDashboardOnlyOnceTheHubIsReady) {
    ControllerRig rig;
    // Before launch a reopen returns false and an open request is only logged; no URL is opened.
    EXPECT_FALSE(rig.app->applicationShouldHandleReopen(false));
    rig.app->openRequested();
    EXPECT_EQ(rigLogCount("reopen"), 1);
    EXPECT_EQ(rigLogCount("open requested"), 1);
    EXPECT_EQ(rigLogCount("not opening http"), 0);
    rig.launch();
    ASSERT_TRUE(rig.waitReady());
    // Once ready, the reopen and the open request each log one "not opening" line in test mode,
    // hence two more.
    const int atReadiness = rigLogCount("test mode: not opening http://127.0.0.1:");
    rig.app->applicationShouldHandleReopen(false);
    rig.app->openRequested();
    EXPECT_EQ(rigLogCount("test mode: not opening http://127.0.0.1:"), atReadiness + 2);
}

TEST(Quit, NoAnswerFromTheSessionQuestionAsksAndTheQuitStillEnds) {
    ControllerRig rig;
    // The hook drops the /api/session answer; the quit then asks anyway, and cancelling with the
    // second button keeps the app from quitting.
    writeHubHooks(rigDataDir(), R"({"endpoints": {"api/session": {"drop": true}}})");
    rig.launch();
    ASSERT_TRUE(rig.waitReady());
    rig.desktop.answer(alertSecondButton);
    rig.app->terminate();
    ASSERT_EQ(rig.desktop.alerts.size(), 1u);
    EXPECT_EQ(rigLogCount("quit: no answer from /api/session"), 1);
    EXPECT_FALSE(rig.app->quitting);

    // With the first button the quit ends the session regardless and exits with 0.
    rig.desktop.answer(alertFirstButton);
    rig.app->terminate();
    EXPECT_EQ(rigLogCount("quit: session end gave"), 1);
    ASSERT_TRUE(pumpUntil([&] { return rig.exitCode.has_value(); }, 30));
    EXPECT_EQ(*rig.exitCode, 0);
    EXPECT_FALSE(rig.app->hub.isRunning());
}

TEST(Quit, WithNoHubRunningQuitsAtOnceWithoutAQuestion) {
    ControllerRig rig;
    // Never launched, so no hub: terminate exits at once, asks nothing and logs no session line.
    rig.app->terminate();
    ASSERT_TRUE(pumpUntil([&] { return rig.exitCode.has_value(); }, 10));
    EXPECT_EQ(*rig.exitCode, 0);
    EXPECT_TRUE(rig.desktop.alerts.empty());
    EXPECT_EQ(rigLogCount("Z quit\n"), 1);
    EXPECT_EQ(rigLogCount("session"), 0);
}

TEST(StatusRefresh, TheOpenMenuRefreshesEveryTwoSecondsUntilItCloses) {
    ControllerRig rig;
    rig.launch();
    ASSERT_TRUE(rig.waitReady());
    QTimer* timer = rig.app->statusRefresh().timer();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 2000); // test mode's idle rhythm

    rig.app->statusLine.title = "marker";
    // Opening the menu keeps the timer active at 2000 ms and refreshes once at once; the second
    // marker shows the timer refreshing again.
    rig.app->menuWillOpen();
    timer = rig.app->statusRefresh().timer();
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 2000);
    // The opening itself refreshes at once.
    ASSERT_TRUE(pumpUntil([&] { return rig.app->statusLine.title != "marker"; }, 5));
    rig.app->statusLine.title = "marker";
    // And the timer keeps it fresh while the menu stays open.
    ASSERT_TRUE(pumpUntil([&] { return rig.app->statusLine.title != "marker"; }, 5));

    // After the close the timer stays active, back at idleRefresh() seconds expressed in
    // milliseconds.
    rig.app->menuDidClose();
    EXPECT_TRUE(rig.app->statusRefresh().timer()->isActive());
    EXPECT_EQ(rig.app->statusRefresh().timer()->interval(),
              static_cast<int>(rig.app->statusRefresh().idleRefresh() * 1000));
}
