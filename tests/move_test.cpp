#include "app/app_delegate.h"
#include "core/paths.h"
#include "core/prefs.h"
#include "features/updates/move_to_applications.h"
#include "platform/child_process.h"
#include "platform/running_apps.h"
#include "support/scratch_home.h"
#include "ui/scripted_desktop.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace testsupport;

namespace {
// Not test mode: the offer is never made there. The home folder's name has spaces and quotes,
// so the copy and the relaunch helper must pass paths as they are.
ScratchDir& scratch() {
    static ScratchDir s("oarly-move");
    return s;
}
fs::path home() {
    return scratch().path() / "coach \"o'neil\" $HOME";
}
const bool envSet = [] {
    unsetenv("OARLY_APP_TEST");
    fs::create_directories(home());
    setenv("XDG_CONFIG_HOME", (scratch().path() / "config").c_str(), 1);
    return setenv("HOME", home().c_str(), 1) == 0;
}();

fs::path target() {
    return home() / "Applications/oarly.app";
}
fs::path source() {
    return home() / "Downloads/oarly.app";
}

int logCount(const std::string& needle) {
    return occurrences(readFile(home() / "Library/Logs/oarly/launcher.log"), needle);
}

// A small bundle: the real Info.plist and a launcher that only says it ran.
void makeBundle(const fs::path& at, const std::string& mark) {
    fs::create_directories(at / "Contents/MacOS");
    fs::copy_file(fs::path(OARLY_BUNDLE_DIR) / "Contents/Info.plist", at / "Contents/Info.plist");
    writeFile(at / "Contents/MacOS/oarly", "#!/bin/sh\nexit 0\n");
    fs::permissions(at / "Contents/MacOS/oarly", fs::perms::owner_all);
    writeFile(at / "Contents/Resources/mark.txt", mark);
}

// A process whose arguments end in the pid of this test and the target path: the helper.
bool relaunchHelperWaitsFor(const fs::path& path) {
    const std::string me = std::to_string(getpid());
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::string args = readFile(e.path() / "cmdline");
        std::string tail = me + '\0' + path.string() + '\0';
        if (args.size() >= tail.size() &&
            args.compare(args.size() - tail.size(), tail.size(), tail) == 0) {
            return true;
        }
    }
    return false;
}

struct MoveTest : testing::Test {
    ScriptedDesktop desktop;
    std::unique_ptr<AppDelegate> app;
    std::optional<int> exitCode;
    void SetUp() override {
        fs::remove_all(home());
        fs::remove_all(scratch().path() / "config");
        fs::create_directories(home());
        makeBundle(source(), "new");
        Paths::overrideBundleRoot(source());
        app = std::make_unique<AppDelegate>(std::vector<std::string>{"oarly"}, desktop);
        app->exitProcess = [this](int code) { exitCode = code; };
    }
    void TearDown() override { Paths::overrideBundleRoot(std::nullopt); }
    bool offer(bool userAsked) {
        return MoveToApplications::offerIfNeeded(*app, userAsked, [] { return true; });
    }
};
} // namespace

TEST_F(MoveTest, AFreshCopyGoesToTheUsersApplicationsAndRelaunches) {
    ASSERT_EQ(MoveToApplications::target(), target());
    desktop.answer(alertFirstButton);
    EXPECT_TRUE(offer(false));
    ASSERT_EQ(desktop.alerts.size(), 1u);
    EXPECT_EQ(desktop.alerts[0].message, "Move oarly to your Applications folder?");
    EXPECT_EQ(desktop.alerts[0].informative,
              "oarly can only update itself from the Applications folder.");
    EXPECT_EQ(readFile(target() / "Contents/Resources/mark.txt"), "new");
    EXPECT_TRUE(fs::exists(source())); // the source stays where it is
    EXPECT_EQ(logCount("move: offered"), 1);
    EXPECT_EQ(logCount("move: moved to " + target().string()), 1);
    // The quarantine call either runs (and may find no attribute) or, where xattr is missing,
    // fails to start; either way at most one line tells of it.
    EXPECT_LE(logCount("move: xattr failed to run: ") + logCount("move: xattr exited "), 1);
    if (!fs::exists("/usr/bin/xattr")) {
        EXPECT_EQ(logCount("move: xattr failed to run: "), 1);
    }
    EXPECT_TRUE(pumpUntil([] { return relaunchHelperWaitsFor(target()); }, 5));
    EXPECT_TRUE(pumpUntil([&] { return exitCode.has_value(); }, 20));
    EXPECT_FALSE(fs::exists(target().parent_path() /
                            (".oarly-moving-" + std::to_string(getpid()) + ".app")));
}

TEST_F(MoveTest, ReplacingAnInstalledCopyAndAStaleTemporaryCopy) {
    makeBundle(target(), "old");
    const fs::path stale =
        target().parent_path() / (".oarly-moving-" + std::to_string(getpid()) + ".app");
    makeBundle(stale, "stale");
    writeFile(stale / "leftover", "x");

    desktop.answer(alertFirstButton);
    desktop.answer(alertSecondButton);
    EXPECT_FALSE(offer(false));
    EXPECT_EQ(desktop.alerts.back().message, "Replace the oarly already in Applications?");
    EXPECT_EQ(logCount("move: declined replace"), 1);
    EXPECT_EQ(readFile(target() / "Contents/Resources/mark.txt"), "old");
    EXPECT_FALSE(Prefs::declinedMove());

    desktop.answer(alertFirstButton);
    desktop.answer(alertFirstButton);
    EXPECT_TRUE(offer(false));
    EXPECT_EQ(readFile(target() / "Contents/Resources/mark.txt"), "new");
    EXPECT_FALSE(fs::exists(target() / "leftover"));
    EXPECT_FALSE(fs::exists(stale));
    pumpUntil([&] { return exitCode.has_value(); }, 20);
}

TEST_F(MoveTest, NotNowIsRememberedAtLaunchButNotFromCheckForUpdates) {
    desktop.answer(alertSecondButton);
    EXPECT_FALSE(offer(false));
    EXPECT_EQ(logCount("move: declined"), 1);
    EXPECT_TRUE(Prefs::declinedMove());
    EXPECT_FALSE(offer(false));
    EXPECT_EQ(desktop.alerts.size(), 1u);
    EXPECT_FALSE(offer(true)); // asked again from "Check for Updates…", declined again
    EXPECT_EQ(desktop.alerts.size(), 2u);
    EXPECT_FALSE(fs::exists(target()));
}

TEST_F(MoveTest, AnOpenSessionCancelsAndAFailedCopyIsReported) {
    desktop.answer(alertFirstButton);
    EXPECT_FALSE(MoveToApplications::offerIfNeeded(*app, true, [] { return false; }));
    EXPECT_EQ(logCount("move: cancelled (session open)"), 1);
    EXPECT_FALSE(fs::exists(target()));

    // A file where the Applications folder should be: the copy cannot start.
    writeFile(home() / "Applications", "in the way");
    desktop.answer(alertFirstButton);
    EXPECT_FALSE(offer(true));
    EXPECT_EQ(logCount("move: failed "), 1);
    EXPECT_EQ(desktop.alerts.back().message.rfind("Couldn't move oarly: ", 0), 0u);
    EXPECT_FALSE(exitCode.has_value());
}

TEST_F(MoveTest, ACopyRunningFromApplicationsIsNotReplaced) {
    makeBundle(target(), "old");
    // A program running from the installed bundle, as the launcher there would.
    fs::copy_file("/bin/sleep", target() / "Contents/MacOS/oarly",
                  fs::copy_options::overwrite_existing);
    auto running =
        ChildProcess::launch({target() / "Contents/MacOS/oarly", {"30"}, {}, {}, -1, -1});
    ASSERT_TRUE(pumpUntil([&] { return MoveToApplications::runningFrom(target()); }, 5));
    bool listed = false;
    for (const RunningApp& a : runningApplications("com.oarly.app")) {
        listed = listed || (a.pid == running->pid() && a.bundle == target());
    }
    EXPECT_TRUE(listed);

    desktop.answer(alertFirstButton);
    EXPECT_FALSE(offer(true));
    EXPECT_EQ(logCount("move: failed already open from Applications"), 1);
    EXPECT_EQ(desktop.alerts.back().message,
              "oarly is already open from Applications. Quit it first, then try again.");
    EXPECT_EQ(readFile(target() / "Contents/Resources/mark.txt"), "old");
    running->signal(SIGKILL);
    running->waitUntilExit();
    EXPECT_FALSE(MoveToApplications::runningFrom(target()));
}

TEST_F(MoveTest, InstalledCopiesAreLeftAlone) {
    Paths::overrideBundleRoot(target());
    makeBundle(target(), "installed");
    EXPECT_FALSE(offer(true));
    EXPECT_TRUE(desktop.alerts.empty());
}
