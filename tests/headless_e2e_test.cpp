// The real launcher as `scripts/run.sh` starts it on a machine with no display: not test mode,
// no DISPLAY or WAYLAND_DISPLAY, no platform chosen, from a build folder that is no install
// location. Nobody can answer the move offer, so it is not made, and the hub starts.
#include "support/launcher_run.h"
#include "support/scratch_home.h"

#include <csignal>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {
TEST(Headless, TheLauncherStartsTheHubWithoutAskingAnything) {
    ScratchDir scratch("oarly-headless");
    const fs::path home = scratch.path() / "home";
    fs::create_directories(home);
    // Empty counts as unset for the display variables and test mode alike.
    LauncherRun run(home, {},
                    {{"OARLY_APP_TEST", ""},
                     {"QT_QPA_PLATFORM", ""},
                     {"DISPLAY", ""},
                     {"WAYLAND_DISPLAY", ""},
                     {"XDG_CONFIG_HOME", (scratch.path() / "config").string()},
                     {"XDG_DATA_HOME", (scratch.path() / "data").string()}});
    run.start();
    ASSERT_TRUE(run.waitUntilLaunched()) << run.log();
    ASSERT_TRUE(run.waitForLog("hub ready", 60)) << run.log();
    const std::string log = run.log();
    EXPECT_EQ(run.count("(test mode)"), 0) << log;
    EXPECT_EQ(run.count("no display; running headless (offscreen)"), 1) << log;
    EXPECT_EQ(run.count("move: not offered (no display)"), 1) << log;
    EXPECT_EQ(run.count("move: offered"), 0) << log;
    run.signal(SIGTERM);
    EXPECT_EQ(run.waitExit(60), 0) << run.log();
    EXPECT_FALSE(fs::exists(scratch.path() / "data/applications")) << "not an install location";
}
} // namespace
