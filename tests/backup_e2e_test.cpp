/*
 * End-to-end tests of the backup commands against a hub whose answers are shaped by hook files
 * written into the rig's data folder before launch. Each case starts a fresh rig, stops the
 * periodic status refresh so only the command under test changes backup state, runs the command,
 * pumps the event loop until its answer arrives, and checks log lines, logged alerts and the menu
 * items' titles.
 */
#include "support/controller_rig.h"
#include "support/hub_data.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {
// Runs once as the test program starts, before any test body.
const bool environmentReady = enterRigEnvironment();

// Launches and waits for the first admin status; then holds the periodic refresh, so the
// backup status changes only through the command under test.
void launchWithoutRefresh(ControllerRig& rig) {
    rig.launch();
    ASSERT_TRUE(rig.waitReady());
    rig.app->statusRefresh().timer()->stop();
    ASSERT_TRUE(pumpUntil([&] { return rig.app->lanAccess().state().pinSet.has_value(); }, 10));
    pumpFor(0.3); // a refresh already on its way lands now, not during the test
}

// Set as the backup status before each command; if the status still equals it afterwards, the
// hub's answer was not stored.
const nlohmann::json marker = {{"marker", true}};
} // namespace

TEST(BackUpNow, AnswersOfTheHub) {
    struct Case {
        const char* name;
        const char* hooks;
        const char* logLine;
        bool alerted;
        bool stored;
    };
    // A 200 with ok true stores the answer without an alert; a 200 with ok false still stores it
    // but alerts; a 500 or a dropped connection alerts and leaves the marker. The log line carries
    // the status and the error, both empty parts after "no answer".
    const Case cases[] = {
        {"200 and ok", "{}", "Z back up now done\n", false, true},
        {"200 and not ok",
         R"({"endpoints": {"api/admin/backup": {"status": 200,
              "body": {"local": {"ok": false, "error": "disk full"}}}}})",
         "back up now failed: 200 disk full\n", true, true},
        {"500", R"({"endpoints": {"api/admin/backup": {"status": 500,
              "body": {"local": {"ok": false, "error": "disk full"}}}}})",
         "back up now failed: 500 disk full\n", true, false},
        {"no answer", R"({"endpoints": {"api/admin/backup": {"drop": true}}})",
         "back up now failed: no answer \n", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerRig rig;
        // The hooks are written before this case's launch, and each case has its own rig.
        writeHubHooks(rigDataDir(), c.hooks);
        ASSERT_NO_FATAL_FAILURE(launchWithoutRefresh(rig));
        rig.app->backups().setBackupStatusForTesting(marker);

        rig.app->backups().backUpNow();
        EXPECT_TRUE(rig.app->backups().backingUp());
        EXPECT_EQ(rig.app->backups().lastBackupItem().title, "Backing up\u2026");
        // This call must send nothing: the log below counts a single "Z back up now" line.
        rig.app->backups().backUpNow(); // ignored while one is outstanding
        ASSERT_TRUE(pumpUntil([&] { return !rig.app->backups().backingUp(); }, 20));

        EXPECT_EQ(rigLogCount("Z back up now\n"), 1);
        EXPECT_EQ(rigLogCount(c.logLine), 1) << readFile(rigLog());
        EXPECT_EQ(rigLogCount("alert: The backup didn't finish. See Show logs."),
                  c.alerted ? 1 : 0);
        ASSERT_TRUE(rig.app->backups().backupStatus());
        // stored is true when the status no longer equals the marker, that is, the hub's answer
        // replaced it.
        EXPECT_EQ(*rig.app->backups().backupStatus() != marker, c.stored)
            << rig.app->backups().backupStatus()->dump();
        if (!c.alerted) {
            EXPECT_EQ((*rig.app->backups().backupStatus())["local"]["ok"], true);
            // rfind with position 0 returns 0 only when the title starts with "Last backup: today
            // ".
            EXPECT_EQ(rig.app->backups().lastBackupItem().title.rfind("Last backup: today ", 0), 0u)
                << rig.app->backups().lastBackupItem().title;
        } else {
            EXPECT_NE(rig.app->backups().lastBackupItem().title, "Backing up\u2026");
        }
    }
}

// Three panels in turn: cancelled, an existing folder, and a missing subfolder the hub refuses
// with 422.
TEST(ChooseBackupFolder, ChosenMissingAndCancelled) {
    ControllerRig rig;
    ASSERT_NO_FATAL_FAILURE(launchWithoutRefresh(rig));
    ScratchDir stick("COACH USB");
    const std::string line =
        "Backup folder: " + stick.path().filename().string() + "/oarly backups";

    // A nullopt answer cancels the panel; the panel is still recorded, so its text and options can
    // be checked.
    rig.desktop.openPanelAnswers.push_back(std::nullopt);
    rig.app->backups().chooseBackupFolder();
    ASSERT_EQ(rig.desktop.openPanels.size(), 1u);
    const OpenPanel& panel = rig.desktop.openPanels[0];
    EXPECT_EQ(panel.message, "Choose where oarly keeps a second copy of its backups (a USB "
                             "stick or iCloud Drive).");
    EXPECT_EQ(panel.prompt, "Choose");
    EXPECT_FALSE(panel.canChooseFiles);
    EXPECT_TRUE(panel.canChooseDirectories);
    EXPECT_TRUE(panel.canCreateDirectories);

    rig.desktop.openPanelAnswers.push_back(stick.path());
    rig.app->backups().chooseBackupFolder();
    ASSERT_TRUE(pumpUntil([&] { return rig.app->backups().folderItem().title == line; }, 10))
        << rig.app->backups().folderItem().title;
    EXPECT_FALSE(rig.app->backups().folderItem().hidden);
    EXPECT_EQ(rigLogCount("backup folder chosen"), 1);

    // "gone" does not exist, so the hub answers 422 and an alert says the folder can't be found.
    rig.desktop.openPanelAnswers.push_back(stick.path() / "gone");
    rig.app->backups().chooseBackupFolder();
    ASSERT_TRUE(pumpUntil([&] { return rigLogCount("backup folder: PUT gave 422\n") == 1; }, 10))
        << readFile(rigLog());
    EXPECT_EQ(rigLogCount("alert: That folder can't be found."), 1);
    // "backup folder" matches both "backup folder chosen" and "backup folder: PUT gave 422", hence
    // two.
    EXPECT_EQ(rigLogCount("backup folder"), 2); // the cancelled panel logged nothing
    pumpFor(0.3);
    // After a further 0.3 s the item still names the earlier folder, so the failed choice did not
    // overwrite it.
    EXPECT_EQ(rig.app->backups().folderItem().title, line);
}

TEST(ChooseBackupFolder, AnyOtherAnswerIsAFailure) {
    ControllerRig rig;
    // Even a 200 for the folder PUT counts as a failure: an alert is logged, nothing is reported
    // chosen and the item stays hidden.
    writeHubHooks(rigDataDir(), R"({"endpoints": {"api/admin/backup-folder": {"status": 200}}})");
    ASSERT_NO_FATAL_FAILURE(launchWithoutRefresh(rig));
    ScratchDir stick("stick");
    rig.desktop.openPanelAnswers.push_back(stick.path());
    rig.app->backups().chooseBackupFolder();
    ASSERT_TRUE(pumpUntil([&] { return rigLogCount("backup folder: PUT gave 200\n") == 1; }, 10))
        << readFile(rigLog());
    EXPECT_EQ(rigLogCount("alert: Couldn't set the backup folder. See Show logs."), 1);
    EXPECT_EQ(rigLogCount("backup folder chosen"), 0);
    EXPECT_TRUE(rig.app->backups().folderItem().hidden);
}
