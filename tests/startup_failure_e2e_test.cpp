/*
 * Tests the controller's startup failures end to end: the failure dialog's buttons and where each
 * leads, a hub start that throws, a hub not ready by its deadline, and a restart after a crash.
 * The dialog test runs itself again in a dialog child, because dialogs are only asked outside test
 * mode. The other tests run in test mode under the scratch HOME. Each test builds a fresh
 * ControllerRig, which empties that HOME, drives the app, then pumps the event loop until the
 * launcher log or the app's state shows the outcome.
 */
#include "support/controller_rig.h"
#include "support/dialog_child.h"
#include "support/hub_data.h"

#include <csignal>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {
// Evaluated at static initialisation, so HOME and test mode (or the dialog child's environment)
// are set before any test or rig reads them; the value itself is never read.
const bool environmentReady = enterRigOrDialogEnvironment();

std::vector<std::string> buttonsOf(const Alert& a) {
    return a.buttons;
}

// Counts entries on the scratch Desktop whose names start with "oarly-diagnostics-" (rfind at 0 is
// a prefix test); if the folder is missing, ec is set, the loop is empty and the count is 0.
int diagnosticsArchives() {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(rigHome().path() / "Desktop", ec)) {
        n += e.path().filename().string().rfind("oarly-diagnostics-", 0) == 0 ? 1 : 0;
    }
    return n;
}
} // namespace

// The failure dialog as the coach sees it: its buttons by exit kind and mode, and what each does.
TEST(StartupFailureDialog, ButtonsAndTheirRoads) {
    // In the test-mode parent, the same test is run again in a child without OARLY_APP_TEST, and
    // it passes only if the child exits with 0.
    if (!inDialogChild()) {
        EXPECT_EQ(runDialogChild("StartupFailureDialog.ButtonsAndTheirRoads"), 0);
        return;
    }
    const std::string upgrade = "Couldn't upgrade your data. Nothing was lost.";
    const std::string tooNew = "This data was saved by a newer version of oarly. Install the "
                               "latest oarly to open it.";
    struct Case {
        const char* name;
        HubExit kind;
        bool demo;
        std::vector<int> answers;
        std::string message;
        std::vector<std::string> buttons;
        int archives;   // diagnostics archives written
        int openPanels; // restore panels shown
        bool quits;
    };
    // Answers are consumed one per alert shown: in the first case the first button saves one
    // archive and brings the dialog back, then the third button quits, so two alerts and one
    // archive.
    const std::vector<Case> cases = {
        {"upgrade: save diagnostics, shown again, then quit",
         HubExit::upgradeFailed,
         false,
         {alertFirstButton, alertThirdButton},
         upgrade,
         {"Save diagnostics\u2026", "Restore from backup\u2026", "Quit"},
         1,
         0,
         true},
        {"upgrade: restore from backup opens the panel",
         HubExit::upgradeFailed,
         false,
         {alertSecondButton},
         upgrade,
         {"Save diagnostics\u2026", "Restore from backup\u2026", "Quit"},
         0,
         1,
         false},
        {"upgrade in demo: no restore, the second button quits",
         HubExit::upgradeFailed,
         true,
         {alertSecondButton},
         upgrade,
         {"Save diagnostics\u2026", "Quit"},
         0,
         0,
         true},
        {"data too new: only quit",
         HubExit::dataTooNew,
         false,
         {alertFirstButton},
         tooNew,
         {"Quit"},
         0,
         0,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerRig rig;
        rig.app->demo = c.demo;
        rig.app->port = 8209; // the hub had a port; it has stopped
        // The answers are queued before startupFailed, so every alert it shows finds its reply
        // already waiting.
        for (int a : c.answers) {
            rig.desktop.answer(a);
        }
        rig.desktop.openPanelAnswers.push_back(std::nullopt); // the coach cancels the panel
        rig.app->startupFailed(c.kind);
        // Cases that quit wait up to 30 s for exitProcess to record a code; the restore case pumps
        // half a second and checks that no exit came.
        if (c.quits) {
            EXPECT_TRUE(pumpUntil([&] { return rig.exitCode.has_value(); }, 30));
        } else {
            pumpFor(0.5);
            EXPECT_FALSE(rig.exitCode.has_value());
        }
        // One alert per queued answer: each answer leads either to exactly one more dialog or to
        // the end.
        ASSERT_EQ(rig.desktop.alerts.size(), c.answers.size());
        for (const Alert& shown : rig.desktop.alerts) {
            EXPECT_EQ(shown.message, c.message);
            EXPECT_EQ(buttonsOf(shown), c.buttons);
        }
        EXPECT_EQ(diagnosticsArchives(), c.archives);
        EXPECT_EQ(static_cast<int>(rig.desktop.openPanels.size()), c.openPanels);
        EXPECT_EQ(rigLogCount("alert: "), 0); // shown, not logged
    }
}

TEST(StartupFailure, AStartThatThrowsShowsRestartAndRestartStartsAgain) {
    ControllerRig rig;
    // The hub's log cannot be opened when a folder stands in its place.
    const fs::path hubLog = rigHome().path() / "Library/Logs/oarly/hub.log";
    // A folder made at the log file's own path.
    fs::create_directories(hubLog);
    rig.launch();
    ASSERT_TRUE(pumpUntil([&] { return rigLogCount("hub failed to start: ") == 1; }, 20))
        << readFile(rigLog());
    EXPECT_EQ(rig.app->statusLine.title, "Can't start oarly (see logs)");
    EXPECT_FALSE(rig.app->restartItem.hidden);
    EXPECT_TRUE(rig.app->validateMenuItem(rig.app->restartItem));
    EXPECT_FALSE(rig.app->hub.isRunning());

    fs::remove(hubLog);
    // With the folder gone, the restarted hub can open its log.
    rig.app->perform("restartHub");
    EXPECT_EQ(rigLogCount("restart requested\n"), 1);
    EXPECT_TRUE(rig.app->restartItem.hidden);
    EXPECT_EQ(rig.app->statusLine.title, "Starting\u2026");
    ASSERT_TRUE(rig.waitReady()) << readFile(rigLog());
}

TEST(StartupFailure, NotReadyInTimeStopsTheHubAndOffersRestart) {
    ControllerRig rig;
    writeHubHooks(rigDataDir(), R"({"start_delay": 30})");
    rig.launch();
    ASSERT_TRUE(pumpUntil([&] { return rig.app->hub.isRunning(); }, 20));
    // The launch's own poll waits a minute; a poll with a near deadline takes its place.
    rig.app->waitUntilReady(rig.app->generation,
                            std::chrono::steady_clock::now() + std::chrono::seconds(1));
    ASSERT_TRUE(
        pumpUntil([&] { return rigLogCount("hub not ready after 60 s; stopping it") == 1; }, 20));
    EXPECT_EQ(rig.app->statusLine.title, "Can't start oarly (see logs)");
    EXPECT_FALSE(rig.app->restartItem.hidden);
    ASSERT_TRUE(pumpUntil([&] { return !rig.app->hub.isRunning(); }, 20));
    // The extra second gives a late "hub ready" or "hub exited" line time to appear before the
    // zero counts are checked.
    pumpFor(1);
    EXPECT_EQ(rigLogCount("hub ready"), 0);
    EXPECT_EQ(rigLogCount("hub exited"), 0); // a stop on request is not an exit
    EXPECT_TRUE(rig.app->validateMenuItem(rig.app->restartItem));
}

TEST(StartupFailure, ACrashRestartDoesNotOpenTheDashboardAgain) {
    ControllerRig rig;
    rig.desktop.browser.reset(); // no loading page: the dashboard opens at readiness
    rig.launch();
    ASSERT_TRUE(rig.waitReady());
    const std::string opened = "test mode: not opening http://127.0.0.1:";
    EXPECT_EQ(rigLogCount(opened), 1);
    // hub.pid holds the running hub's process id; killing it with SIGKILL is the crash the
    // controller must recover from.
    const std::string pid = readFile(rigDataDir() / "hub.pid");
    ASSERT_FALSE(pid.empty());
    ::kill(std::atoi(pid.c_str()), SIGKILL);
    // Two "hub ready" lines: the first launch's and the restart's.
    ASSERT_TRUE(pumpUntil([&] { return rigLogCount("hub ready") == 2; }, 30)) << readFile(rigLog());
    EXPECT_EQ(rigLogCount("restart\n"), 1);
    // Still one "not opening" line: the dashboard was opened at the first readiness only.
    EXPECT_EQ(rigLogCount(opened), 1);
}
