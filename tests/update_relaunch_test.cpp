#include "features/updates/relaunch.h"
#include "platform/child_process.h"
#include "support/scratch_home.h"

#include <csignal>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {
// The bundle path is full of what a shell would read as code if it were part of the script.
TEST(UpdateRelaunch, StartsTheBundlesLauncherOnceTheProcessIsGone) {
    ScratchDir scratch("oarly-relaunch");
    const fs::path app = scratch.path() / "it's \"odd\" $(touch pwned) `x` ;&|" / "oarly.app";
    const fs::path marker = scratch.path() / "launched";
    const fs::path launcher = app / "Contents/MacOS/oarly";
    // Also reports whether SIGTERM reaches it at its default and whether it has its own session.
    writeFile(launcher, "#!/bin/sh\n"
                        "printf '%s\\n%s' \"$0\" \"$(ps -o sid= -p $$ | tr -d ' ')\" > '" +
                            marker.string() + "'\n");
    fs::permissions(launcher, fs::perms::owner_all);
    auto waited = ChildProcess::launch({"/bin/sleep", {"600"}, {}, {}, -1, -1});

    ASSERT_EQ(relaunchAfterExit(app, waited->pid()), std::nullopt);
    pumpFor(0.5);
    EXPECT_FALSE(fs::exists(marker)) << "started while the process still ran";

    waited->signal(SIGKILL);
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(marker) && !readFile(marker).empty(); }, 30));
    const std::string text = readFile(marker);
    EXPECT_EQ(text.substr(0, text.rfind('\n')), launcher.string());
    EXPECT_NE(text.substr(text.rfind('\n') + 1), std::to_string(getsid(0))) << "same session";
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
    EXPECT_FALSE(fs::exists(scratch.path() / "pwned"));
}
} // namespace
