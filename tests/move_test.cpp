/*
 * Checks MoveToApplications: offering to move a bundle out of Downloads, copying it into
 * ~/Applications or /opt, replacing an installed copy, remembering "Not now", and refusing when a
 * session is open, a copy is already running, the copy fails or no display exists. It also checks
 * how install locations are compared and which desktop entries exist after a system-wide move. The
 * scratch home is reached through a symlink and its real name holds spaces, quotes and $HOME, so
 * every path must pass through unchanged. Each test rebuilds a small source bundle and a fresh
 * AppDelegate whose exitProcess only records the code. ScriptedDesktop answers alerts from a queue
 * of buttons.
 */
#include "app/app_delegate.h"
#include "core/paths.h"
#include "core/prefs.h"
#include "features/updates/move_to_applications.h"
#include "platform/child_process.h"
#include "platform/running_apps.h"
#include "support/private_mounts.h"
#include "support/scratch_home.h"
#include "ui/app_menu_entry.h"
#include "ui/login_item.h"
#include "ui/scripted_desktop.h"
#include "ui/unattended_desktop.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace testsupport;

namespace {
// Not test mode: the offer is never made there. The home folder's name has spaces and quotes,
// so the copy and the relaunch helper must pass paths as they are; HOME reaches it through a
// link, as with /home -> /data/home.
ScratchDir& scratch() {
    static ScratchDir s("oarly-move");
    return s;
}
// The real folder behind the linked HOME. The target is built from it, because
// MoveToApplications::target() is expected to equal this resolved path.
fs::path realHome() {
    return scratch().path() / "data" / "coach \"o'neil\" $HOME";
}
fs::path home() {
    return scratch().path() / "home-link";
}
// Runs before main. Clearing XDG_DATA_HOME keeps a value from the calling environment from
// carrying in. The symlink makes HOME differ textually from the folder it names.
const bool envSet = [] {
    unsetenv("OARLY_APP_TEST");
    unsetenv("XDG_DATA_HOME");
    fs::create_directories(realHome());
    fs::create_directory_symlink(realHome(), home());
    setenv("XDG_CONFIG_HOME", (scratch().path() / "config").c_str(), 1);
    return setenv("HOME", home().c_str(), 1) == 0;
}();
// As root /opt is writable, and the move would go there: it is read-only to this process
// unless a test mounts a scratch file system over it.
const bool privateMounts = enterPrivateMounts() && bindReadOnly("/opt");

fs::path target() {
    return realHome() / "Applications/oarly.app";
}
// The source is reached through the link, as a copy the user downloaded would be.
fs::path source() {
    return home() / "Downloads/oarly.app";
}

// The log lies under the real home, which SetUp removes, so counts start from zero in each test.
int logCount(const std::string& needle) {
    return occurrences(readFile(home() / "Library/Logs/oarly/launcher.log"), needle);
}

// A small bundle: the real Info.plist and a launcher that only says it ran.
void makeBundle(const fs::path& at, const std::string& mark) {
    // Copying the real Info.plist keeps the bundle's identity. mark.txt records which copy ends up
    // at the target, and the tray icon is there for the app-menu entry to install.
    fs::create_directories(at / "Contents/MacOS");
    fs::copy_file(fs::path(OARLY_BUNDLE_DIR) / "Contents/Info.plist", at / "Contents/Info.plist");
    writeFile(at / "Contents/MacOS/oarly", "#!/bin/sh\nexit 0\n");
    // owner_all makes the stub launcher executable by its owner.
    fs::permissions(at / "Contents/MacOS/oarly", fs::perms::owner_all);
    writeFile(at / "Contents/Resources/mark.txt", mark);
    fs::copy_file(fs::path(OARLY_BUNDLE_DIR) / "Contents/Resources/oarly-tray.svg",
                  at / "Contents/Resources/oarly-tray.svg");
}

// A process whose arguments end in the pid of this test and the target path: the helper.
bool relaunchHelperWaitsFor(const fs::path& path) {
    // /proc/<pid>/cmdline holds NUL-separated arguments, each ending in NUL. Matching the tail
    // "pid\0path\0" at the very end finds a helper whose last two arguments are this test's pid
    // and the target path.
    const std::string me = std::to_string(getpid());
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::string args = readFile(e.path() / "cmdline");
        std::string tail = me + '\0' + path.string() + '\0';
        // The size check stops compare from starting before the beginning of a shorter command
        // line.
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
    // Wipes the previous target, logs and config, then rebuilds the source marked "new". The
    // bundle root points at the source, so the app appears to run from Downloads.
    void SetUp() override {
        fs::remove_all(realHome());
        fs::remove_all(scratch().path() / "config");
        fs::create_directories(realHome());
        makeBundle(source(), "new");
        Paths::overrideBundleRoot(source());
        app = std::make_unique<AppDelegate>(std::vector<std::string>{"oarly"}, desktop);
        // Records the exit code instead of ending the test runner when the move asks the app to
        // quit and relaunch.
        app->exitProcess = [this](int code) { exitCode = code; };
    }
    void TearDown() override { Paths::overrideBundleRoot(std::nullopt); }
    bool offer(bool userAsked) {
        // The third argument reports whether the app may quit. It is true here, and a later test
        // passes false to stand for an open session.
        return MoveToApplications::offerIfNeeded(*app, userAsked, [] { return true; });
    }
};
} // namespace

TEST_F(MoveTest, AFreshCopyGoesToTheUsersApplicationsAndRelaunches) {
    ASSERT_EQ(MoveToApplications::target(), target());
    // The first button accepts the move.
    desktop.answer(alertFirstButton);
    EXPECT_TRUE(offer(false));
    ASSERT_EQ(desktop.alerts.size(), 1u);
    EXPECT_EQ(desktop.alerts[0].message, "Move oarly to " + target().parent_path().string() + "?");
    EXPECT_EQ(desktop.alerts[0].informative,
              "oarly can only update itself from /opt or your own ~/Applications.");
    EXPECT_EQ(readFile(target() / "Contents/Resources/mark.txt"), "new");
    // The move copies: the source bundle is left in place.
    EXPECT_TRUE(fs::exists(source())); // the source stays where it is
    EXPECT_EQ(logCount("move: offered"), 1);
    EXPECT_EQ(logCount("move: moved to " + target().string()), 1);
    // The quarantine call either runs (and may find no attribute) or, where xattr is missing,
    // fails to start; either way at most one line tells of it.
    EXPECT_LE(logCount("move: xattr failed to run: ") + logCount("move: xattr exited "), 1);
    if (!fs::exists("/usr/bin/xattr")) {
        EXPECT_EQ(logCount("move: xattr failed to run: "), 1);
    }
    // After the copy, a relaunch helper waits on this process, and the app then asks to exit with
    // a recorded code.
    EXPECT_TRUE(pumpUntil([] { return relaunchHelperWaitsFor(target()); }, 5));
    EXPECT_TRUE(pumpUntil([&] { return exitCode.has_value(); }, 20));
    // The temporary copy named after this pid is gone once the move is done.
    EXPECT_FALSE(fs::exists(target().parent_path() /
                            (".oarly-moving-" + std::to_string(getpid()) + ".app")));
}

TEST_F(MoveTest, ReplacingAnInstalledCopyAndAStaleTemporaryCopy) {
    makeBundle(target(), "old");
    const fs::path stale =
        target().parent_path() / (".oarly-moving-" + std::to_string(getpid()) + ".app");
    makeBundle(stale, "stale");
    writeFile(stale / "leftover", "x");

    // The first button accepts the move and the second declines the replace, so the old copy is
    // kept. Declining a replace is not remembered as declining the move.
    desktop.answer(alertFirstButton);
    desktop.answer(alertSecondButton);
    EXPECT_FALSE(offer(false));
    EXPECT_EQ(desktop.alerts.back().message,
              "Replace the oarly already in " + target().parent_path().string() + "?");
    EXPECT_EQ(logCount("move: declined replace"), 1);
    EXPECT_EQ(readFile(target() / "Contents/Resources/mark.txt"), "old");
    EXPECT_FALSE(Prefs::declinedMove());

    // Accepting both alerts replaces the installed copy. The stale temporary copy, with its
    // leftover file, is removed rather than moved into place.
    desktop.answer(alertFirstButton);
    desktop.answer(alertFirstButton);
    EXPECT_TRUE(offer(false));
    EXPECT_EQ(readFile(target() / "Contents/Resources/mark.txt"), "new");
    EXPECT_FALSE(fs::exists(target() / "leftover"));
    EXPECT_FALSE(fs::exists(stale));
    // Waits for the requested exit so the relaunch settles before the next test's SetUp.
    pumpUntil([&] { return exitCode.has_value(); }, 20);
}

TEST_F(MoveTest, NotNowIsRememberedAtLaunchButNotFromCheckForUpdates) {
    desktop.answer(alertSecondButton);
    EXPECT_FALSE(offer(false));
    EXPECT_EQ(logCount("move: declined"), 1);
    EXPECT_TRUE(Prefs::declinedMove());
    // The remembered decline stops a launch-time offer without showing an alert, so the alert
    // count stays at 1.
    EXPECT_FALSE(offer(false));
    EXPECT_EQ(desktop.alerts.size(), 1u);
    EXPECT_FALSE(offer(true)); // asked again from "Check for Updates…", declined again
    EXPECT_EQ(desktop.alerts.size(), 2u);
    EXPECT_FALSE(fs::exists(target()));
}

TEST_F(MoveTest, AnOpenSessionCancelsAndAFailedCopyIsReported) {
    desktop.answer(alertFirstButton);
    // The session check returns false: the move is cancelled after the first alert and nothing is
    // copied.
    EXPECT_FALSE(MoveToApplications::offerIfNeeded(*app, true, [] { return false; }));
    EXPECT_EQ(logCount("move: cancelled (session open)"), 1);
    EXPECT_FALSE(fs::exists(target()));

    // A file where the Applications folder should be: the copy cannot start.
    writeFile(home() / "Applications", "in the way");
    desktop.answer(alertFirstButton);
    EXPECT_FALSE(offer(true));
    EXPECT_EQ(logCount("move: failed "), 1);
    // rfind with position 0 checks only whether the message starts with this prefix.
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
    // runningApplications finds the process by bundle identifier and reports the bundle it runs
    // from.
    for (const RunningApp& a : runningApplications("com.oarly.app")) {
        listed = listed || (a.pid == running->pid() && a.bundle == target());
    }
    EXPECT_TRUE(listed);

    desktop.answer(alertFirstButton);
    EXPECT_FALSE(offer(true));
    EXPECT_EQ(logCount("move: failed already open from Applications"), 1);
    EXPECT_EQ(desktop.alerts.back().message, "oarly is already open from " +
                                                 target().parent_path().string() +
                                                 ". Quit it first, then try again.");
    EXPECT_EQ(readFile(target() / "Contents/Resources/mark.txt"), "old");
    // After SIGKILL and the wait for exit, runningFrom no longer reports the target.
    running->signal(SIGKILL);
    running->waitUntilExit();
    EXPECT_FALSE(MoveToApplications::runningFrom(target()));
}

TEST_F(MoveTest, InstalledCopiesAreLeftAlone) {
    // Reached through the linked HOME: still the installed copy, never copied onto itself.
    Paths::overrideBundleRoot(home() / "Applications/oarly.app");
    makeBundle(target(), "installed");
    EXPECT_FALSE(offer(true));
    EXPECT_FALSE(offer(false));
    EXPECT_TRUE(desktop.alerts.empty());
    // Copying a bundle onto itself reports success and leaves its contents as they were.
    EXPECT_TRUE(MoveToApplications::copy(home() / "Applications/oarly.app", target()));
    EXPECT_EQ(readFile(target() / "Contents/Resources/mark.txt"), "installed");
}

TEST_F(MoveTest, InstallLocationsAreComparedCanonically) {
    fs::create_directories(scratch().path() / "elsewhere");
    fs::create_directories(realHome() / "Applications");
    std::error_code ec;
    fs::create_directory_symlink(realHome() / "Applications",
                                 scratch().path() / "elsewhere/apps-link", ec);
    struct Case {
        fs::path bundle;
        bool installed;
    };
    // Anything at any depth inside ~/Applications counts, whether reached through the link,
    // through "..", or through another symlink. In /opt only /opt/oarly.app counts.
    // ApplicationsOld is a separate folder even though its name starts with Applications.
    const Case cases[] = {
        {home() / "Applications/oarly.app", true},
        {realHome() / "Applications/oarly.app", true},
        {realHome() / "Applications/Tools/oarly.app", true},
        {home() / "Applications/../Applications/oarly.app", true},
        {scratch().path() / "elsewhere/apps-link/oarly.app", true},
        {"/opt/oarly.app", true},
        {home() / "Downloads/oarly.app", false},
        {home() / "ApplicationsOld/oarly.app", false},
        {realHome(), false},
        {"/opt/other/oarly.app", false},
        {"/Applications/oarly.app", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MoveToApplications::installed(c.bundle), c.installed) << c.bundle;
    }
}

// Nobody can answer: the offer is not made, and nothing is remembered as declined.
TEST_F(MoveTest, NoOfferWithoutADisplay) {
    // The unattended desktop wraps the scripted one. Both offers are skipped, logged as "not
    // offered", and no decline is stored.
    UnattendedDesktop unattended(desktop);
    AppDelegate headless(std::vector<std::string>{"oarly"}, unattended);
    EXPECT_FALSE(MoveToApplications::offerIfNeeded(headless, false, [] { return true; }));
    EXPECT_FALSE(MoveToApplications::offerIfNeeded(headless, true, [] { return true; }));
    EXPECT_EQ(logCount("move: not offered (no display)"), 2);
    EXPECT_EQ(logCount("move: offered"), 0);
    EXPECT_TRUE(desktop.alerts.empty());
    EXPECT_FALSE(Prefs::declinedMove());
    EXPECT_FALSE(fs::exists(target()));
}

// Where /opt is writable the move goes there, and the installed copy is in the application
// menu; both desktop entries pass the desktop's own validator.
TEST_F(MoveTest, ASystemWideMoveGoesToOptAndIntoTheApplicationMenu) {
    // privateMounts holds only where this process could enter its own mount namespace, which needs
    // root.
    if (!privateMounts) {
        GTEST_SKIP() << "needs root for a scratch /opt";
    }
    // A tmpfs over /opt makes it writable, so target() switches from ~/Applications to /opt.
    ASSERT_TRUE(mountTmpfs("/opt", "size=16m"));
    ASSERT_EQ(MoveToApplications::target(), "/opt/oarly.app");
    desktop.answer(alertFirstButton);
    EXPECT_TRUE(offer(false));
    EXPECT_EQ(desktop.alerts[0].message, "Move oarly to /opt?");
    EXPECT_EQ(readFile("/opt/oarly.app/Contents/Resources/mark.txt"), "new");
    pumpUntil([&] { return exitCode.has_value(); }, 20);
    const std::string launcher = "/opt/oarly.app/Contents/MacOS/oarly";
    // The app-menu entry runs the /opt launcher, quoted, and names its icon com.oarly.app. The
    // icon file is the bundle's tray SVG, copied under the home's hicolor theme.
    const std::string entry = readFile(AppMenuEntry::entryPath());
    EXPECT_NE(entry.find("\nExec=\"" + launcher + "\"\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nIcon=com.oarly.app\n"), std::string::npos) << entry;
    EXPECT_EQ(AppMenuEntry::iconPath(),
              home() / ".local/share/icons/hicolor/scalable/apps/com.oarly.app.svg");
    EXPECT_EQ(readFile(AppMenuEntry::iconPath()),
              readFile(source() / "Contents/Resources/oarly-tray.svg"));
    // A login entry is written pointing at the Downloads copy, so that both entries exist for
    // validation and keepMenuEntries has an entry to rewrite.
    ASSERT_EQ(LoginItem::registerEntry(home() / "Downloads/oarly.app/Contents/MacOS/oarly"),
              std::nullopt);
    for (const fs::path& file : {AppMenuEntry::entryPath(), LoginItem::entryPath()}) {
        // 2>&1 makes warnings written to stderr count as output, so a clean result needs both exit
        // status 0 and no text.
        const std::string command = "desktop-file-validate '" + file.string() + "' 2>&1";
        FILE* out = ::popen(command.c_str(), "r");
        ASSERT_NE(out, nullptr);
        std::string said;
        char buf[512];
        while (size_t n = std::fread(buf, 1, sizeof buf, out)) {
            said.append(buf, n);
        }
        EXPECT_EQ(::pclose(out), 0) << file << "\n" << said;
        EXPECT_EQ(said, "") << file;
    }
    // At the next launch from /opt the login entry follows the bundle too.
    Paths::overrideBundleRoot("/opt/oarly.app");
    // Run as if the next launch came from /opt: the login entry's Exec is rewritten to the /opt
    // launcher.
    MoveToApplications::keepMenuEntries();
    EXPECT_NE(readFile(LoginItem::entryPath()).find("\nExec=\"" + launcher + "\"\n"),
              std::string::npos);
    unmount("/opt");
}
