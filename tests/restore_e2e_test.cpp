/*
 * End-to-end tests of restoring hub data from a backup, run through the controller rig or a
 * separate launcher process. Backups are made by running the hub's own store code in Python.
 * Results are judged by athlete counts read with sqlite3, by set-aside folders in the data folder
 * and by exact log lines. A restore describes the backup, asks for confirmation, stops the hub
 * while switching is true, runs the tool and starts the hub again. The tests change the backup
 * between these steps, cancel, or quit at each stage.
 */
#include "support/controller_rig.h"
#include "support/dialog_child.h"
#include "support/hub_data.h"
#include "support/launcher_run.h"

#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;

namespace {
bool enterEnvironment() {
    // Dates in the confirmation are local; the launchers started from here inherit this.
    setenv("TZ", "UTC", 1);
    // tzset makes this process's own time functions use the new TZ now, not only its children.
    tzset();
    return enterRigOrDialogEnvironment();
}
const bool environmentReady = enterEnvironment();

// The confirmation text for makeBackup's fixed time with 2 athletes and 1 session, the counts
// several tests here use.
const char* const confirmText = "restore: confirm (test mode): 3 Mar 2026, 17:40 \u00b7 2 athletes "
                                "\u00b7 1 session  The current data is set aside, not deleted.";

// A backup folder as the hub makes them: a database of the current schema with the given
// rows, and a manifest with the time it was made.
void makeBackup(const fs::path& folder, int athletes, int sessions) {
    // Used for both the rows and the manifest; it is shown in local time, which is UTC here.
    const std::string created = "2026-03-03T17:40:00Z";
    fs::create_directories(folder);
    // The script goes beside the folder rather than into it, so it does not end up inside the
    // backup.
    const fs::path script = folder.parent_path() / "make-backup.py";
    writeFile(script, R"py(import sys
from oarly.store import Store
store = Store(sys.argv[1])
store.prepare()
with store.transaction() as c:
    for i in range(int(sys.argv[2])):
        c.execute("INSERT INTO athletes (name, created) VALUES (?, ?)", ("R%d" % i, sys.argv[4]))
    for i in range(int(sys.argv[3])):
        c.execute("INSERT INTO sessions (started, ended) VALUES (?, ?)", (sys.argv[4],) * 2)
)py");
    // The arguments are the folder, athlete count, session count and time. PYTHONPATH makes the
    // store code importable, and the other variable keeps bytecode caches out of the source tree.
    const std::string cmd =
        "PYTHONDONTWRITEBYTECODE=1 PYTHONPATH='" OARLY_SOURCE_DIR "/devhub' /usr/bin/python3 '" +
        script.string() + "' '" + folder.string() + "' " + std::to_string(athletes) + " " +
        std::to_string(sessions) + " " + created;
    // An assertion inside a helper only leaves the helper, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    writeFile(folder / "manifest.json", R"({"created": ")" + created + R"("})");
}

int athletesIn(const fs::path& database) {
    const std::string cmd = "/usr/bin/python3 -c \"import sqlite3,sys; print(sqlite3.connect("
                            "sys.argv[1]).execute('SELECT count(*) FROM athletes').fetchone()[0])"
                            "\" '" +
                            database.string() + "'";
    FILE* out = ::popen(cmd.c_str(), "r");
    // Stays -1 if the command cannot start or prints no number, so an expected 0 or 2 then fails.
    int n = -1;
    if (out != nullptr) {
        if (std::fscanf(out, "%d", &n) != 1) {
            n = -1;
        }
        ::pclose(out);
    }
    return n;
}

std::vector<fs::path> setAside(const fs::path& data) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(data)) {
        // rfind at position 0 tests whether the name starts with the prefix.
        if (entry.path().filename().string().rfind("set-aside-", 0) == 0) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// Starts a restore and, once it is confirmed and the hub is being stopped, changes the backup,
// so that the run step meets something the describe step did not. The run cannot begin
// before the hub has stopped.
void restoreThenChange(ControllerRig& rig, const fs::path& backup,
                       const std::function<void()>& change) {
    // In test mode the confirmation needs no answer, so switching turns true on its own.
    rig.app->restorer().restore(backup);
    ASSERT_TRUE(pumpUntil([&] { return rig.app->switching; }, 20)) << readFile(rigLog());
    change();
    // Switching ends whether the run succeeded or was refused.
    ASSERT_TRUE(pumpUntil([&] { return !rig.app->switching; }, 30));
}

} // namespace

TEST(RestoreDescribe, RefusalsWithAndWithoutAReason) {
    ControllerRig rig;
    ScratchDir backups;
    const fs::path notes = backups.path() / "notes.txt";
    writeFile(notes, "not a backup");
    const fs::path broken = backups.path() / "oarly-backup-20260303T174000Z";
    ASSERT_NO_FATAL_FAILURE(makeBackup(broken, 1, 1));
    // The tool cannot read this manifest and fails with a traceback.
    writeFile(broken / "manifest.json", std::string(100000, '['));

    rig.app->restorer().restore(notes);
    // Each alert is awaited before the next restore starts, so the two refusals are logged one
    // after the other.
    ASSERT_TRUE(pumpUntil([&] { return rigLogCount("alert: ") == 1; }, 20));
    rig.app->restorer().restore(broken);
    ASSERT_TRUE(pumpUntil([&] { return rigLogCount("alert: ") == 2; }, 20));

    const std::string log = readFile(rigLog());
    EXPECT_EQ(rigLogCount("restore: describe file\n"), 1) << log;
    EXPECT_EQ(rigLogCount("restore: describe folder\n"), 1);
    // One refusal carries a reason, which its alert shows; the other has none and gets the generic
    // line that points to the logs. Neither reaches confirmation.
    EXPECT_EQ(rigLogCount("restore: describe refused (status 2)\n"), 1);
    EXPECT_EQ(rigLogCount("restore: describe refused (status 1)\n"), 1);
    EXPECT_EQ(rigLogCount("alert: Can't restore from this backup: not a backup: choose a backup "
                          "folder or a .sqlite file\n"),
              1);
    EXPECT_EQ(rigLogCount("alert: Can't restore from this backup. See Show logs.\n"), 1);
    EXPECT_EQ(rigLogCount("restore: confirm"), 0);
}

TEST(RestoreRun, FailuresShowTheLastLineAndTheHubComesBack) {
    ControllerRig rig;
    rig.launch();
    ASSERT_TRUE(rig.waitReady());
    ScratchDir backups;
    const fs::path made = backups.path() / "made";
    ASSERT_NO_FATAL_FAILURE(makeBackup(made, 1, 0));

    // The tool names a missing backup in its reason; a line break in the name makes that
    // reason two lines, and only the last one is shown.
    const fs::path twoLines = backups.path() / "old\nbackup.sqlite";
    // Copies a real database so the describe step accepts it.
    fs::copy_file(made / "oarly.sqlite", twoLines);
    // Removing the file after confirmation makes the run refuse and name the missing file.
    ASSERT_NO_FATAL_FAILURE(restoreThenChange(rig, twoLines, [&] { fs::remove(twoLines); }));
    EXPECT_EQ(rigLogCount("restore: refused (status 2)\n"), 1) << readFile(rigLog());
    EXPECT_EQ(rigLogCount("alert: backup.sqlite\n"), 1);
    // Straight after the failure the hub is already starting again.
    EXPECT_EQ(rig.app->statusLine.title, "Starting\u2026");
    ASSERT_TRUE(rig.waitReady());

    // A manifest the tool cannot parse makes it fail with a Python traceback.
    ASSERT_NO_FATAL_FAILURE(restoreThenChange(
        rig, made, [&] { writeFile(made / "manifest.json", std::string(100000, '[')); }));
    // After the status, only the traceback's last line is logged, which begins with the exception
    // name.
    EXPECT_EQ(rigLogCount("restore: refused (status 1): RecursionError\n"), 1)
        << readFile(rigLog());
    EXPECT_EQ(rigLogCount("alert: The restore didn't finish. See Show logs.\n"), 1);
    ASSERT_TRUE(rig.waitReady());

    EXPECT_EQ(rigLogCount("restore: confirm (test mode): "), 2);
    EXPECT_EQ(rigLogCount("restore: done"), 0);
    // Neither failed run set the current data aside.
    EXPECT_TRUE(setAside(rigDataDir()).empty());
}

TEST(RestoreRun, SucceedsEndsTheSessionAndSetsTheOldDataAside) {
    ControllerRig rig;
    // The hook makes the hub report an open session, which the restore must end before it stops
    // the hub.
    writeHubHooks(rigDataDir(), R"({"session_open": true})");
    rig.launch();
    ASSERT_TRUE(rig.waitReady());
    ScratchDir backups;
    const fs::path backup = backups.path() / "oarly-backup-20260303T174000Z";
    ASSERT_NO_FATAL_FAILURE(makeBackup(backup, 2, 1));
    // These flags are set beforehand to show that the restore clears them.
    rig.app->lanAccess().stateForTesting().lanStuckLogged = true;
    rig.app->lanAccess().stateForTesting().rememberedLANTried = true;
    rig.app->lanAccess().stateForTesting().lanNoPinLogged = true;

    rig.app->restorer().restore(backup);
    ASSERT_TRUE(pumpUntil([&] { return rig.app->switching; }, 20)) << readFile(rigLog());
    // While switching, the status reads Restoring, Restart is hidden and the app is not ready.
    EXPECT_EQ(rig.app->statusLine.title, "Restoring\u2026");
    EXPECT_TRUE(rig.app->restartItem.hidden);
    EXPECT_FALSE(rig.app->ready);
    ASSERT_TRUE(pumpUntil([&] { return !rig.app->switching; }, 30));
    // Until the new hub reports, nothing of the old one's state remains.
    EXPECT_FALSE(rig.app->backups().backupStatus());
    EXPECT_EQ(rig.app->backups().lastBackupItem().title, "Last backup: never");
    EXPECT_FALSE(rig.app->lanAccess().state().pinSet);
    EXPECT_FALSE(rig.app->lanAccess().state().lanStuckLogged);
    EXPECT_FALSE(rig.app->lanAccess().state().rememberedLANTried);
    EXPECT_FALSE(rig.app->lanAccess().state().lanNoPinLogged);
    ASSERT_TRUE(rig.waitReady());

    const std::string log = readFile(rigLog());
    EXPECT_EQ(rigLogCount("restore: describe folder\n"), 1) << log;
    EXPECT_EQ(rigLogCount("restore: session open\n"), 1);
    // The session sentence is added because a session was open.
    EXPECT_EQ(rigLogCount(std::string(confirmText) + " The open session will be ended.\n"), 1);
    EXPECT_EQ(rigLogCount("restore: session end gave 200\n"), 1);
    EXPECT_EQ(rigLogCount("restore: done restored 2 athletes, 1 sessions from "), 1);
    EXPECT_EQ(rigLogCount("alert: "), 0);
    EXPECT_LT(log.find("restore: session end gave"), log.find("restore: done"));
    const size_t confirmed = log.find("restore: confirm");
    // The stop is searched for from the confirmation onward, so a stop line logged earlier cannot
    // match.
    EXPECT_LT(confirmed, log.find(" stopped in ", confirmed));
    EXPECT_LT(log.find(" stopped in ", confirmed), log.find("restore: done"));
    // rfind finds the last hub ready, because the first launch logged one too.
    EXPECT_LT(log.find("restore: done"), log.rfind("hub ready"));

    auto aside = setAside(rigDataDir());
    ASSERT_EQ(aside.size(), 1u);
    // The set-aside copy holds the rig's starting data with no athletes; the live data now has the
    // backup's 2.
    EXPECT_EQ(athletesIn(aside[0] / "oarly.sqlite"), 0);
    EXPECT_EQ(athletesIn(rigDataDir() / "oarly.sqlite"), 2);
}

TEST(RestoreRun, FromTheUpgradeFailedDialogInTestMode) {
    ScratchDir home;
    const fs::path data = home.path() / "Library/Application Support/oarly";
    // Data the hub exits on with an upgrade failure, as the first expected step shows.
    writeHubDatabase(data, 1);
    ScratchDir backups;
    const fs::path backup = backups.path() / "oarly-backup-20260303T174000Z";
    ASSERT_NO_FATAL_FAILURE(makeBackup(backup, 2, 1));

    // The extra variable names the backup that the test-mode upgrade-failed dialog restores from.
    LauncherRun run(home.path(), {},
                    {{"OARLY_APP_TEST", "1"}, {"OARLY_APP_TEST_RESTORE", backup.string()}});
    run.start();
    ASSERT_TRUE(run.waitForLog("hub ready", 60)) << run.log();
    const std::string log = run.log();
    const std::string steps[] = {
        "hub exited (upgrade failed)\n",
        "alert: Couldn't upgrade your data. Nothing was lost.\n",
        "restore: test mode, from the upgrade-failed dialog\n",
        "restore: describe folder\n",
        std::string(confirmText) + "\n", // no hub, so no session and no session sentence
        "restore: done restored 2 athletes",
        "hub ready\n",
    };
    size_t at = 0;
    // Each step is searched for from the previous match, so the steps must appear in this order.
    for (const auto& step : steps) {
        size_t found = log.find(step, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << step << "\n" << log;
        at = found;
    }
    // No hub ran, so there was no session to ask about.
    EXPECT_EQ(run.count("restore: session"), 0);
    auto aside = setAside(data);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(fs::exists(aside[0] / "oarly.sqlite"));
    EXPECT_EQ(athletesIn(data / "oarly.sqlite"), 2);
    run.signal(SIGTERM);
    // SIGTERM must lead to a clean exit with status 0.
    EXPECT_EQ(run.waitExit(40), 0);
}

TEST(RestoreDialog, CancelOrAQuitMeanwhileRestoresNothing) {
    if (!inDialogChild()) {
        EXPECT_EQ(runDialogChild("RestoreDialog.CancelOrAQuitMeanwhileRestoresNothing"), 0);
        return;
    }
    ControllerRig rig;
    writeHubHooks(rigDataDir(), R"({"session_open": true})");
    // Outside test mode a launch would also bring the updater and the move offer; the hub is
    // all this needs.
    rig.app->pickPortAndStart();
    ASSERT_TRUE(rig.waitReady());
    ScratchDir backups;
    const fs::path backup = backups.path() / "oarly-backup-20260303T174000Z";
    ASSERT_NO_FATAL_FAILURE(makeBackup(backup, 2, 1));
    // Kept to show that cancelling does not restart the hub.
    const int64_t generation = rig.app->generation;

    // The second button is Cancel.
    rig.desktop.answer(alertSecondButton);
    rig.app->restorer().restore(backup);
    ASSERT_TRUE(pumpUntil([&] { return rigLogCount("restore: cancelled\n") == 1; }, 20))
        << readFile(rigLog());
    ASSERT_EQ(rig.desktop.alerts.size(), 1u);
    const Alert& shown = rig.desktop.alerts[0];
    EXPECT_EQ(shown.message, "Restore from this backup?");
    EXPECT_EQ(shown.informative, "3 Mar 2026, 17:40 \u00b7 2 athletes \u00b7 1 session\n\nThe "
                                 "current data is set aside, not deleted. The open session will "
                                 "be ended.");
    EXPECT_EQ(shown.buttons, (std::vector<std::string>{"Restore", "Cancel"}));
    EXPECT_TRUE(rig.app->ready);
    EXPECT_EQ(rig.app->generation, generation);

    // The coach quits while the dialog is up, then presses Restore.
    rig.desktop.alertAnswers.push_back([&](Alert&) {
        // Quits while the restore confirmation is up, then presses Restore; the answer queued
        // below is for the quit's own alert about the open session.
        rig.app->terminate();
        return alertFirstButton;
    });
    rig.desktop.answer(alertFirstButton); // "End session and quit"
    rig.app->restorer().restore(backup);
    ASSERT_TRUE(pumpUntil([&] { return rig.exitCode.has_value(); }, 30)) << readFile(rigLog());
    // Gives any late restore step time to reach the log.
    pumpFor(0.5);

    // The session was ended by the quit, not by the restore, and the data was left alone.
    EXPECT_EQ(rigLogCount("restore: session end gave"), 0);
    EXPECT_EQ(rigLogCount("quit: session end gave 200\n"), 1);
    EXPECT_FALSE(rig.app->switching);
    EXPECT_EQ(rigLogCount("restore: done"), 0);
    EXPECT_EQ(rigLogCount("restore: refused"), 0);
    EXPECT_TRUE(setAside(rigDataDir()).empty());
    // Still the rig's starting data, with no athletes.
    EXPECT_EQ(athletesIn(rigDataDir() / "oarly.sqlite"), 0);
}

TEST(RestoreRun, AQuitWaitsForARunningToolAndTheHubStaysStopped) {
    ControllerRig rig;
    rig.launch();
    ASSERT_TRUE(rig.waitReady());
    ScratchDir backups;
    const fs::path backup = backups.path() / "oarly-backup-20260303T174000Z";
    ASSERT_NO_FATAL_FAILURE(makeBackup(backup, 2, 1));
    const std::string manifest = readFile(backup / "manifest.json");

    // The tool reads the manifest again when it runs; a pipe there holds it until the test
    // writes the manifest, so the quit meets a tool at work.
    rig.app->restorer().restore(backup);
    ASSERT_TRUE(pumpUntil([&] { return rig.app->switching; }, 20)) << readFile(rigLog());
    // A FIFO in place of the manifest makes the tool block when it opens the manifest for reading.
    fs::remove(backup / "manifest.json");
    ASSERT_EQ(::mkfifo((backup / "manifest.json").c_str(), 0600), 0);
    ASSERT_TRUE(pumpUntil([&] { return rig.app->restorer().toolRunning(); }, 30));
    // The tool works only on data no hub has open.
    EXPECT_FALSE(rig.app->hub.isRunning());
    EXPECT_EQ(rigLogCount(" stopped in "), 1) << readFile(rigLog());
    int writer = -1;
    ASSERT_TRUE(pumpUntil(
        [&] {
            // A nonblocking open for writing on a FIFO fails until a reader has it open, so
            // success means the tool is waiting on it.
            writer = ::open((backup / "manifest.json").c_str(), O_WRONLY | O_NONBLOCK);
            return writer >= 0;
        },
        20));

    rig.app->terminate();
    pumpFor(1);
    // The quit waits for the tool instead of exiting.
    EXPECT_FALSE(rig.exitCode.has_value()) << readFile(rigLog());
    EXPECT_EQ(rig.app->statusLine.title, "Finishing restore\u2026");
    EXPECT_EQ(rigLogCount("finishing restore before quitting\n"), 1);

    // Writing the real manifest and closing the pipe lets the tool read to end of file and finish.
    ASSERT_EQ(::write(writer, manifest.data(), manifest.size()),
              static_cast<ssize_t>(manifest.size()));
    ::close(writer);
    ASSERT_TRUE(pumpUntil([&] { return rig.exitCode.has_value(); }, 30)) << readFile(rigLog());
    const std::string log = readFile(rigLog());
    EXPECT_LT(log.find("finishing restore before quitting"), log.find("restore: done"));
    EXPECT_EQ(occurrences(log, "hub ready"), 1) << log; // no hub after the restore
    EXPECT_FALSE(rig.app->hub.isRunning());
    // The restore completed even though the app then quit.
    EXPECT_EQ(athletesIn(rigDataDir() / "oarly.sqlite"), 2);
}

TEST(RestoreRun, AQuitWhileTheHubStopsStartsNoTool) {
    ControllerRig rig;
    rig.launch();
    ASSERT_TRUE(rig.waitReady());
    ScratchDir backups;
    const fs::path backup = backups.path() / "oarly-backup-20260303T174000Z";
    ASSERT_NO_FATAL_FAILURE(makeBackup(backup, 2, 1));

    rig.app->restorer().restore(backup);
    ASSERT_TRUE(pumpUntil([&] { return rig.app->switching; }, 20)) << readFile(rigLog());
    // Quits while the hub is stopping, before any tool has started.
    rig.app->terminate();
    ASSERT_TRUE(pumpUntil([&] { return rig.exitCode.has_value(); }, 30)) << readFile(rigLog());
    pumpFor(2); // a tool started by mistake would finish in this time

    EXPECT_EQ(rigLogCount("restore: not started (quitting)\n"), 1) << readFile(rigLog());
    EXPECT_EQ(rigLogCount("restore: done"), 0);
    EXPECT_FALSE(rig.app->restorer().toolRunning());
    EXPECT_TRUE(setAside(rigDataDir()).empty());
    EXPECT_EQ(athletesIn(rigDataDir() / "oarly.sqlite"), 0);

    // Once quitting, a restore is not even described.
    rig.app->restorer().restore(backup);
    pumpFor(0.5);
    // The count stays at 1, because once the app is quitting a new restore is not described.
    EXPECT_EQ(rigLogCount("restore: describe"), 1);
}
