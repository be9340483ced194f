/*
 * Checks the tray menu that AppDelegate builds: the item rows in order, the demo and login
 * checkmarks, the version row, the enabling rules of menuItemEnabled, the autostart entry behind
 * "Open at login" and its Exec quoting, the folder actions, and an on-screen render. Environment
 * variables set during static initialization point HOME and XDG_CONFIG_HOME into one scratch
 * folder before any test runs. Each fixture test wipes config and Library there and builds a fresh
 * AppDelegate against a ScriptedDesktop, so one test's login entry, logs or checkmarks cannot show
 * up in the next.
 */
#include "app/app_delegate.h"
#include "core/paths.h"
#include "support/scratch_home.h"
#include "ui/login_item.h"
#include "ui/menu_rules.h"
#include "ui/qt_status_tray.h"
#include "ui/scripted_desktop.h"

#include <QMenu>
#include <QPixmap>
#include <cstdlib>
#include <gtest/gtest.h>
#include <tuple>

using namespace testsupport;

namespace {
// A function-local static creates the folder on first use. That use can come from envSet's
// initializer during static initialization, so the folder never depends on the order in which the
// two namespace-scope objects are set up.
ScratchDir& home() {
    static ScratchDir h("oarly-menu");
    return h;
}
// Runs before main and so before every test. The final argument 1 replaces any value already in
// the environment. The bool is true when HOME was set and exists only so the lambda runs.
const bool envSet = [] {
    setenv("OARLY_APP_TEST", "1", 1);
    setenv("XDG_CONFIG_HOME", (home().path() / "config").c_str(), 1);
    return setenv("HOME", home().path().c_str(), 1) == 0;
}();

struct MenuFixture : testing::Test {
    ScriptedDesktop desktop;
    std::unique_ptr<AppDelegate> app;
    void SetUp() override {
        // The built bundle supplies the version row and the launcher path that the login entry
        // writes. TearDown clears the override so a bundle chosen by one test does not carry into
        // the next.
        Paths::overrideBundleRoot(fs::path(OARLY_BUNDLE_DIR));
        // config holds the autostart entry and Library the logs. Removing both before the app is
        // built means every test starts with login off and no earlier log lines.
        fs::remove_all(home().path() / "config");
        fs::remove_all(home().path() / "Library");
        app = std::make_unique<AppDelegate>(std::vector<std::string>{"oarly"}, desktop);
    }
    void TearDown() override { Paths::overrideBundleRoot(std::nullopt); }
};

using Row = std::tuple<std::string, std::string, std::string, bool, int, bool>;
// Flattens an item into a comparable tuple of title, action, key, hidden, indent and checked. A
// separator becomes "---" whatever its title field holds.
Row rowOf(const MenuItem* m) {
    return {m->separator ? "---" : m->title, m->action, m->key, m->hidden, m->indent, m->checked};
}
} // namespace

// A fresh app that is not yet ready: the first row reads "Starting…", and "Restart oarly", the
// address row and "Update ready" exist but are hidden. With 25 rows, "Open at login" is index 16,
// demo is 17 and the version is 23, which the next test relies on.
TEST_F(MenuFixture, BuiltMenuInOrder) {
    std::vector<Row> rows;
    for (const MenuItem* m : app->buildMenu()) {
        rows.push_back(rowOf(m));
    }
    const std::vector<Row> expected = {
        {"Starting\u2026", "", "", false, 0, false},
        {"Restart oarly", "restartHub", "", true, 0, false},
        {"Open oarly", "openDashboard", "o", false, 0, false},
        {"---", "", "", false, 0, false},
        {"Allow iPads and phones", "toggleLAN", "", false, 0, false},
        {"", "copyAddress", "", true, 1, false},
        {"Set coach PIN\u2026", "setPIN", "", false, 0, false},
        {"---", "", "", false, 0, false},
        {"Back up now", "backUpNow", "", false, 0, false},
        {"Last backup: never", "", "", false, 0, false},
        {"Choose backup folder\u2026", "chooseBackupFolder", "", false, 0, false},
        {"", "", "", true, 1, false},
        {"Restore from backup\u2026", "restoreFromBackup", "", false, 0, false},
        {"Export all data\u2026", "exportAllData", "", false, 0, false},
        {"---", "", "", false, 0, false},
        {"Save diagnostics\u2026", "saveDiagnostics", "", false, 0, false},
        {"Open at login", "toggleLogin", "", false, 0, false},
        {"Demo mode (pretend rowers)", "toggleDemo", "", false, 0, false},
        {"---", "", "", false, 0, false},
        {"Show data folder", "showDataFolder", "", false, 0, false},
        {"Show logs", "showLogs", "", false, 0, false},
        {"Check for Updates\u2026", "checkForUpdates", "", false, 0, false},
        {"Update ready \u2013 restart to install", "installUpdateNow", "", true, 0, false},
        {"oarly 0.1.0", "", "", false, 0, false},
        {"Quit oarly", "quitApp", "q", false, 0, false},
    };
    // Comparing the whole vector catches a moved row as well as a changed field.
    EXPECT_EQ(rows, expected);
}

TEST_F(MenuFixture, DemoAndLoginChecksAndAMissingVersion) {
    // Replaces the fixture's app with one started with --demo. An extra -x placed before it shows
    // that the demo flag is still found.
    app = std::make_unique<AppDelegate>(std::vector<std::string>{"oarly", "-x", "--demo"}, desktop);
    // registerEntry returns an optional error, so a false result means the entry was written. The
    // checkmark follows whether an entry exists, not which launcher path it names.
    ASSERT_FALSE(LoginItem::registerEntry("/x/oarly.app/Contents/MacOS/oarly"));
    ScratchDir bundle;
    // An Info.plist with an empty dict has no version, so the version row reads "oarly ?". The
    // override comes after the app was constructed, so the version is read when buildMenu runs.
    writeFile(bundle.path() / "Contents/Info.plist", "<plist><dict></dict></plist>");
    Paths::overrideBundleRoot(bundle.path());
    auto menu = app->buildMenu();
    EXPECT_TRUE(menu[16]->checked); // open at login
    EXPECT_TRUE(menu[17]->checked); // demo
    EXPECT_EQ(menu[23]->title, "oarly ?");
}

// Each case copies the fully ready baseline and changes a few fields. Its string has one digit per
// entry of actions. For example, "quitting" gives 0000000001110: only saveDiagnostics, restartHub
// and quitApp stay enabled. The empty action, used by label rows, is off in every case.
TEST(MenuRules, EnablingMatrix) {
    MenuState ready;
    ready.ready = true;
    ready.hubRunning = true;
    ready.port = 8200;
    ready.pinSet = true;
    ready.updaterPresent = true;
    ready.updaterCanCheck = true;
    // The state is copied before change runs, so no case alters ready or any other case.
    auto with = [&](auto change) {
        MenuState s = ready;
        change(s);
        return s;
    };
    const std::vector<std::string> actions = {"toggleDemo",
                                              "setPIN",
                                              "toggleLAN",
                                              "backUpNow",
                                              "chooseBackupFolder",
                                              "exportAllData",
                                              "restoreFromBackup",
                                              "checkForUpdates",
                                              "installUpdateNow",
                                              "saveDiagnostics",
                                              "restartHub",
                                              "quitApp",
                                              ""};
    // One string per state: 1 = enabled, in the order of `actions`.
    const std::vector<std::pair<const char*, std::pair<MenuState, std::string>>> cases = {
        {"ready", {ready, "1111111111110"}},
        {"demo", {with([](MenuState& s) { s.demo = true; }), "1000000111110"}},
        {"demo, LAN switch on",
         {with([](MenuState& s) {
              // With demo on, toggleLAN is enabled again only when the LAN switch is already on.
              // Compare 1010000111110 with plain demo's 1000000111110.
              s.demo = true;
              s.lanSwitchOn = true;
          }),
          "1010000111110"}},
        {"starting", {with([](MenuState& s) { s.ready = false; }), "0000000111110"}},
        {"stopped",
         {with([](MenuState& s) {
              s.ready = false;
              s.hubRunning = false;
          }),
          "1000001111110"}},
        {"no port",
         {with([](MenuState& s) {
              s.ready = false;
              s.hubRunning = false;
              // Without a port, the stopped case's toggleDemo and restoreFromBackup are disabled
              // too: 1000001111110 becomes 0000000111110.
              s.port.reset();
          }),
          "0000000111110"}},
        {"switching", {with([](MenuState& s) { s.switching = true; }), "0000000111110"}},
        {"switching, LAN on",
         {with([](MenuState& s) {
              s.switching = true;
              s.lanSwitchOn = true;
          }),
          "0000000111110"}},
        {"quitting", {with([](MenuState& s) { s.quitting = true; }), "0000000001110"}},
        {"PIN unknown", {with([](MenuState& s) { s.pinSet.reset(); }), "1101111111110"}},
        {"no PIN", {with([](MenuState& s) { s.pinSet = false; }), "1101111111110"}},
        {"no PIN, LAN on",
         {with([](MenuState& s) {
              // With no PIN, toggleLAN is disabled only while the LAN switch is off, as the "no
              // PIN" row shows with 1101111111110. Once the switch is on, it can be turned off
              // again.
              s.pinSet = false;
              s.lanSwitchOn = true;
          }),
          "1111111111110"}},
        {"backing up", {with([](MenuState& s) { s.backingUp = true; }), "1110111111110"}},
        {"exporting", {with([](MenuState& s) { s.exporting = true; }), "1111101111110"}},
        {"no updater", {with([](MenuState& s) { s.updaterPresent = false; }), "1111111011110"}},
        {"updater cannot check",
         {with([](MenuState& s) { s.updaterCanCheck = false; }), "1111111011110"}},
    };
    for (const auto& [what, c] : cases) {
        std::string got;
        for (const auto& a : actions) {
            // Builds the case's digit string in the same order as actions. Streaming what into the
            // failure message names the failing case.
            got += menuItemEnabled(a, c.first) ? '1' : '0';
        }
        EXPECT_EQ(got, c.second) << what;
    }
}

TEST_F(MenuFixture, OpenAtLoginFollowsTheEntryOnDisk) {
    app->buildMenu();
    const fs::path entry = home().path() / "config/autostart/com.oarly.app.desktop";
    // The first toggle writes the autostart entry under XDG_CONFIG_HOME. Its Exec line holds the
    // launcher path of the built bundle, quoted.
    app->shellItems().toggleLogin();
    EXPECT_TRUE(app->shellItems().loginItem().checked);
    std::string text = readFile(entry);
    EXPECT_NE(text.find("Exec=\"" OARLY_BUNDLE_DIR "/Contents/MacOS/oarly\"\n"), std::string::npos)
        << text;
    app->shellItems().toggleLogin();
    EXPECT_FALSE(app->shellItems().loginItem().checked);
    EXPECT_FALSE(fs::exists(entry));

    // A hidden entry counts as off; turning it on writes a good one.
    writeFile(entry, "[Desktop Entry]\nHidden=true\nExec=whatever\n");
    // menuWillOpen re-reads the entry on disk. An entry with Hidden=true counts as off, and the
    // next toggle rewrites it without the Hidden key.
    app->menuWillOpen();
    EXPECT_FALSE(app->shellItems().loginItem().checked);
    app->shellItems().toggleLogin();
    EXPECT_TRUE(app->shellItems().loginItem().checked);
    EXPECT_EQ(readFile(entry).find("Hidden"), std::string::npos);

    // An entry that cannot be removed: the failure is logged and the mark stays on.
    fs::remove(entry);
    // A non-empty directory at the entry's path cannot be removed the way a file can, so turning
    // login off fails. The checkmark stays on and a line goes to launcher.log.
    fs::create_directories(entry / "inside");
    app->shellItems().toggleLogin();
    EXPECT_TRUE(app->shellItems().loginItem().checked);
    EXPECT_NE(
        readFile(Paths::logsDir() / "launcher.log").find("open at login: unregister failed: "),
        std::string::npos);
    // Removes the directory so later tests can write the entry again.
    fs::remove_all(entry);
}

// The path is wrapped in double quotes. A quote, $ or backtick gets two backslashes, a single
// backslash becomes four, and % is doubled. So "/100%/oarly" comes out as "/100%%/oarly" within
// quotes.
TEST(LoginItemQuoting, ExecArgumentsFollowTheDesktopEntryRules) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/opt/oarly.app/Contents/MacOS/oarly", "\"/opt/oarly.app/Contents/MacOS/oarly\""},
        {"/home/a b/oarly", "\"/home/a b/oarly\""},
        {"/q\"uote/$x/`y`", "\"/q\\\\\"uote/\\\\$x/\\\\`y\\\\`\""},
        {"/back\\slash", "\"/back\\\\\\\\slash\""},
        {"/100%/oarly", "\"/100%%/oarly\""},
    };
    for (const auto& [path, quoted] : cases) {
        EXPECT_EQ(LoginItem::quoteExecArgument(path), quoted) << path;
    }
}

TEST_F(MenuFixture, ShowLogsCreatesTheFolderFirst) {
    fs::remove_all(Paths::logsDir());
    app->shellItems().showLogs();
    EXPECT_TRUE(fs::is_directory(Paths::logsDir()));
    // ASSERT stops the test before indexing an empty list.
    ASSERT_EQ(desktop.openedURLs.size(), 1u);
    EXPECT_EQ(desktop.openedURLs[0], "file://" + Paths::logsDir().string());
    app->shellItems().showDataFolder();
    // showDataFolder also creates the data folder it opens.
    EXPECT_TRUE(fs::is_directory(Paths::dataDir(false)));
}

TEST_F(MenuFixture, RendersTheOpenMenu) {
    // The tray is given an empty callback, and setMenu passes it the freshly built items.
    QtStatusTray tray(app->statusMenu(), [] {});
    tray.setMenu(app->buildMenu());
    app->statusLine.title = "Running \u00b7 2 ergs connected";
    tray.menu()->popup(QPoint(0, 0));
    // Waits, with a limit, until the popup is visible, then pumps a little longer so painting
    // finishes before the grab.
    pumpUntil([&] { return tray.menu()->isVisible(); }, 5);
    pumpFor(0.2);
    QPixmap image = tray.menu()->grab();
    EXPECT_FALSE(image.isNull());
    const char* env = std::getenv("OARLY_ARTIFACTS");
    // OARLY_ARTIFACTS in the environment takes precedence over the folder fixed at build time.
    const fs::path artifacts = env != nullptr ? fs::path(env) : fs::path(OARLY_ARTIFACTS_DIR);
    fs::create_directories(artifacts);
    EXPECT_TRUE(image.save(QString::fromStdString((artifacts / "menu.png").string())));
    // Validation ran as the menu opened: nothing that needs a ready hub is enabled.
    for (QAction* a : tray.menu()->actions()) {
        if (a->text() == "Back up now" || a->text() == "Demo mode (pretend rowers)") {
            EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
        }
        if (a->text() == "Show logs") {
            EXPECT_TRUE(a->isEnabled());
        }
    }
    tray.menu()->hide();
}
