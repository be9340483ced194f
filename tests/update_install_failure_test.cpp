// An update that could not be installed as oarly quit is told at the next launch, once.
#include "features/updates/install_failure.h"
#include "features/updates/updates.h"
#include "support/controller_rig.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {
const bool environmentReady = enterRigEnvironment();

TEST(UpdateInstallFailure, TheNextLaunchTellsTheCoachOnce) {
    ASSERT_TRUE(environmentReady);
    ControllerRig rig;
    const std::string message =
        "alert: The update to 2.0 Lake couldn't be installed: Can't write in /opt: Read-only "
        "file system\n";
    InstallFailure::record("1.9 Lake", "an older failure");
    InstallFailure::record("2.0 Lake", "Can't write in /opt: Read-only file system");
    rig.app->updates().start();
    ASSERT_TRUE(pumpUntil([&] { return rigLogCount(message) > 0; }, 10)) << readFile(rigLog());

    Updates nextLaunch(*rig.app);
    nextLaunch.start();
    pumpFor(0.5);
    EXPECT_EQ(rigLogCount(message), 1) << readFile(rigLog());
    EXPECT_EQ(rigLogCount("older failure"), 0);
}
} // namespace
