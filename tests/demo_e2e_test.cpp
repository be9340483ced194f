/*
 * End-to-end checks of demo mode, on a controller rig or a launched process. They cover which
 * arguments turn it on, wiping the demo folder before a hub starts in demo mode, and switching
 * from the menu back and forth. They also cover when a switch is refused and that data care
 * commands do nothing in demo mode. The rig environment is entered during static initialisation,
 * before any test builds a rig.
 */
#include "support/controller_rig.h"
#include "support/hub_data.h"
#include "support/launcher_run.h"

#include <csignal>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {
const bool environmentReady = enterRigEnvironment();

fs::path demoDir() {
    return rigDataDir() / "demo";
}

// Switches and waits until the hub of the new mode is ready.
void switchAndWait(ControllerRig& rig) {
    // toggleDemo must set switching before it returns. An ASSERT failure here leaves only this
    // helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test.
    rig.app->demoMode().toggleDemo();
    ASSERT_TRUE(rig.app->switching);
    ASSERT_TRUE(pumpUntil([&] { return !rig.app->switching; }, 30));
    ASSERT_TRUE(rig.waitReady());
}
} // namespace

TEST(DemoArgument, OnlyTheExactArgumentCounts) {
    // Only an argument exactly equal to "--demo" counts, wherever it stands. Near misses or its
    // absence leave demo off, and the menu item's check mark follows the flag once the menu is
    // built.
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"oarly", "--demo"}, true},    {{"oarly", "-psn_0_1", "--demo", "x"}, true},
        {{"oarly", "--demo=1"}, false}, {{"oarly", "-demo"}, false},
        {{"oarly", "--Demo"}, false},   {{"oarly"}, false},
    };
    for (const auto& [args, demo] : cases) {
        SCOPED_TRACE(args.back());
        ControllerRig rig(args);
        EXPECT_EQ(rig.app->demo, demo);
        rig.app->buildMenu();
        EXPECT_EQ(rig.app->demoMode().demoItem().checked, demo);
    }
}

TEST(DemoArgument, WipesTheDemoFolderBeforeTheFirstStart) {
    ScratchDir home;
    const fs::path data = home.path() / "Library/Application Support/oarly";
    writeFile(data / "demo/from-last-time", "old demo data");
    writeFile(data / "coach-notes", "normal data");
    LauncherRun run(home.path(), {"extra", "--demo"});
    run.start();
    ASSERT_TRUE(run.waitForLog("hub ready", 60)) << run.log();

    const std::string log = run.log();
    EXPECT_NE(log.find("(test mode) (demo)\n"), std::string::npos) << log;
    EXPECT_EQ(run.count("demo folder wiped\n"), 1);
    // The wipe must be logged before the hub's start line, which ends in " demo".
    EXPECT_LT(log.find("demo folder wiped"), log.find(" demo\n")); // "hub pid … port … demo"
    EXPECT_FALSE(fs::exists(data / "demo/from-last-time"));
    // The demo database lives inside the demo folder; normal data and the top-level database stay
    // untouched.
    EXPECT_TRUE(fs::exists(data / "demo/oarly.sqlite"));
    EXPECT_EQ(readFile(data / "coach-notes"), "normal data");
    EXPECT_FALSE(fs::exists(data / "oarly.sqlite"));
    run.signal(SIGTERM);
    EXPECT_EQ(run.waitExit(40), 0);
}

TEST(DemoSwitch, OnOffOnEmptiesTheDemoFolderAndLeavesTheNormalDataAlone) {
    ControllerRig rig;
    rig.launch();
    ASSERT_TRUE(rig.waitReady());
    writeFile(rigDataDir() / "coach-notes", "normal data");

    ASSERT_NO_FATAL_FAILURE(switchAndWait(rig));
    EXPECT_TRUE(rig.app->demo);
    EXPECT_TRUE(rig.app->demoMode().demoItem().checked);
    EXPECT_TRUE(fs::exists(demoDir() / "oarly.sqlite"));
    ASSERT_TRUE(pumpUntil(
        [&] { return rig.app->statusLine.title == "Demo mode \u00b7 8 pretend rowers"; }, 20))
        << rig.app->statusLine.title;
    // This marker shows which later switch empties the folder.
    writeFile(demoDir() / "made-in-demo", "");

    ASSERT_NO_FATAL_FAILURE(switchAndWait(rig));
    EXPECT_FALSE(rig.app->demo);
    EXPECT_FALSE(rig.app->demoMode().demoItem().checked);
    EXPECT_TRUE(fs::exists(demoDir() / "made-in-demo")); // switching off wipes nothing

    // Setting these flags lets the next check prove that switching into demo mode resets them.
    rig.app->lanAccess().stateForTesting().lanStuckLogged = true;
    rig.app->lanAccess().stateForTesting().rememberedLANTried = true;
    ASSERT_NO_FATAL_FAILURE(switchAndWait(rig));
    EXPECT_TRUE(rig.app->demo);
    EXPECT_FALSE(fs::exists(demoDir() / "made-in-demo"));
    EXPECT_FALSE(rig.app->lanAccess().state().lanStuckLogged);
    EXPECT_FALSE(rig.app->lanAccess().state().rememberedLANTried);

    const std::string log = readFile(rigLog());
    // Each of the three switches asked the running hub about an open session; only the two
    // switches on wiped the folder.
    EXPECT_EQ(rigLogCount("demo: session none\n"), 3) << log;
    EXPECT_EQ(rigLogCount("demo mode on\n"), 2);
    EXPECT_EQ(rigLogCount("demo mode off\n"), 1);
    EXPECT_EQ(rigLogCount("demo folder wiped\n"), 2);
    EXPECT_EQ(rigLogCount(" demo\n"), 2); // hub starts in demo mode
    EXPECT_EQ(rigLogCount("hub exited"), 0);
    EXPECT_EQ(readFile(rigDataDir() / "coach-notes"), "normal data");
    EXPECT_TRUE(fs::exists(rigDataDir() / "oarly.sqlite"));
}

TEST(DemoSwitch, RefusedWhileASessionIsOpenOrTheHubIsSilent) {
    struct Case {
        const char* hooks;
        const char* logLine;
        const char* alert;
    };
    const Case cases[] = {
        {R"({"session_open": true})", "demo: session open\n",
         "alert: End the open session first.\n"},
        {R"({"endpoints": {"api/session": {"drop": true}}})", "demo: no answer from /api/session\n",
         "alert: oarly isn't answering yet. Try again in a moment.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logLine);
        ControllerRig rig;
        writeHubHooks(rigDataDir(), c.hooks);
        rig.launch();
        ASSERT_TRUE(rig.waitReady());
        // The refusal is checked without pumping, so it must be logged and alerted before
        // toggleDemo returns. The unchanged generation and ready state, plus the absent demo
        // folder, show no restart began.
        const int64_t generation = rig.app->generation;
        rig.app->demoMode().toggleDemo();
        EXPECT_EQ(rigLogCount(c.logLine), 1) << readFile(rigLog());
        EXPECT_EQ(rigLogCount(c.alert), 1);
        EXPECT_EQ(rigLogCount("demo mode"), 0);
        EXPECT_FALSE(rig.app->demo);
        EXPECT_FALSE(rig.app->switching);
        EXPECT_TRUE(rig.app->ready);
        EXPECT_EQ(rig.app->generation, generation);
        EXPECT_FALSE(fs::exists(demoDir()));
    }
}

TEST(DemoSwitch, AStoppedHubIsNotAskedAboutSessions) {
    ControllerRig rig;
    // A database the hub cannot upgrade makes it exit. With no hub running, the switch skips the
    // session question and logs no "demo: " line.
    writeHubDatabase(rigDataDir(), 1);
    rig.launch();
    ASSERT_TRUE(pumpUntil([] { return rigLogCount("hub exited (upgrade failed)") == 1; }, 30));
    ASSERT_FALSE(rig.app->hub.isRunning());
    ASSERT_NO_FATAL_FAILURE(switchAndWait(rig));
    EXPECT_TRUE(rig.app->demo);
    EXPECT_EQ(rigLogCount("demo: "), 0);
    EXPECT_EQ(rigLogCount("demo mode on\n"), 1);
}

TEST(DemoMode, DataCareCommandsThatChangeDataAreInert) {
    ControllerRig rig({"oarly", "--demo"});
    // With a port, requests could be built; this one has no listener, should one go out.
    rig.app->port = 1;
    // In demo mode none of these four commands starts work, opens a panel or logs a backup
    // request.
    rig.app->backups().backUpNow();
    rig.app->backups().chooseBackupFolder();
    rig.app->restorer().restoreFromBackup();
    rig.app->exporter().exportAllData();
    EXPECT_FALSE(rig.app->backups().backingUp());
    EXPECT_FALSE(rig.app->exporter().exporting());
    EXPECT_TRUE(rig.desktop.openPanels.empty());
    EXPECT_TRUE(rig.desktop.savePanels.empty());
    EXPECT_EQ(rigLogCount("back up now"), 0);
}
