#include "platform/child_process.h"
#include "support/hub_fixture.h"
#include "support/launcher_run.h"
#include "support/scratch_home.h"

#include <csignal>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {
pid_t hubNamedBy(const LauncherRun& run) {
    return static_cast<pid_t>(std::atoi(readFile(run.dataDir() / "hub.pid").c_str()));
}

// The built bundle's interpreter waiting as a hub would, serving `dataDir`.
std::shared_ptr<ChildProcess> leftoverHub(const fs::path& dataDir) {
    ChildProcess::Launch how;
    how.executable = builtBundle() / "Contents/Resources/python/bin/python3.12";
    how.arguments = {"-c", "import time\nwhile True: time.sleep(1)\n"};
    how.environment = {{"OARLY_DATA", dataDir.string()}, {"PYTHONDONTWRITEBYTECODE", "1"}};
    return ChildProcess::launch(how);
}
} // namespace

TEST(HubLifetime, ALauncherKilledOutrightTakesItsHubAlong) {
    ScratchDir home;
    LauncherRun run(home.path());
    run.start();
    ASSERT_TRUE(run.waitForLog("hub ready", 60)) << run.log();
    const pid_t hub = hubNamedBy(run);
    ASSERT_TRUE(processExists(hub));
    run.signal(SIGKILL);
    ASSERT_TRUE(run.waitExit(10));
    EXPECT_TRUE(pumpUntil([&] { return !processExists(hub); }, 10));
}

// A launcher that died between starting its hub and writing the pid file leaves a hub nobody
// names; the next launch finds it by its program and data folder.
TEST(HubLifetime, ALaunchStopsHubsOfItsDataFolderThatNoPidFileNames) {
    ScratchDir home;
    ScratchDir otherHome;
    LauncherRun run(home.path());
    auto ours = leftoverHub(run.dataDir());
    auto theirs = leftoverHub(otherHome.path() / "Library/Application Support/oarly");
    // Neither may outlive the test, whatever it finds.
    std::shared_ptr<void> cleanup(nullptr, [&](void*) {
        ours->signal(SIGKILL);
        theirs->signal(SIGKILL);
    });
    run.start();
    ASSERT_TRUE(run.waitForLog("hub ready", 60)) << run.log();
    EXPECT_EQ(run.count(" orphan hub pid " + std::to_string(ours->pid()) + "; stopping it\n"), 1)
        << run.log();
    EXPECT_EQ(run.count("orphan hub pid"), 1) << run.log();
    EXPECT_LT(run.log().find("orphan hub pid"),
              run.log().find("hub pid " + std::to_string(hubNamedBy(run))));
    ASSERT_TRUE(pumpUntil([&] { return !ours->isRunning(); }, 10));
    EXPECT_EQ(ours->terminationStatus(), SIGTERM);
    EXPECT_TRUE(theirs->isRunning());
    run.signal(SIGTERM);
    EXPECT_EQ(run.waitExit(40), 0);
}
