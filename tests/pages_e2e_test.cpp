/*
 * End-to-end tests of the loading page shown while the hub starts. Each test drives a
 * ControllerRig and judges the result by exact lines and counts in its log. With no browser, with
 * a template that cannot be served, and with a browser that fails to open the page, the dashboard
 * opens exactly once.
 */
#include "core/paths.h"
#include "support/controller_rig.h"
#include "support/dialog_child.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {
// Runs during static initialization, before any test here.
const bool environmentReady = enterRigOrDialogEnvironment();

// Only the part before the port is matched, since the port is picked at run time.
const char* const dashboardLine = "test mode: not opening http://127.0.0.1:";

// A bundle that is the built one but for its loading page template.
fs::path bundleWithTemplate(const fs::path& at, const std::string& templateText) {
    const fs::path real = OARLY_BUNDLE_DIR;
    fs::create_directories(at / "Contents/Resources");
    for (const auto& e : fs::directory_iterator(real / "Contents")) {
        // Resources is made as a real directory rather than a link, so one file in it can differ.
        if (e.path().filename() != "Resources") {
            fs::create_symlink(e.path(), at / "Contents" / e.path().filename());
        }
    }
    for (const auto& e : fs::directory_iterator(real / "Contents/Resources")) {
        if (e.path().filename() != "loading.html") {
            fs::create_symlink(e.path(), at / "Contents/Resources" / e.path().filename());
        }
    }
    writeFile(at / "Contents/Resources/loading.html", templateText);
    return at;
}
} // namespace

TEST(LoadingPage, WithoutABrowserTheDashboardOpensOnceAtReadiness) {
    ControllerRig rig;
    // With no browser the page is still written, but the dashboard opens in its place.
    rig.desktop.browser.reset();
    rig.launch();
    ASSERT_TRUE(rig.waitReady());
    EXPECT_EQ(rigLogCount("loading page: no web browser found; opening the dashboard when ready\n"),
              1);
    EXPECT_TRUE(fs::exists(Paths::loadingPage())); // written all the same
    EXPECT_EQ(rigLogCount(dashboardLine), 1);
    EXPECT_TRUE(rig.desktop.openedFiles.empty());
}

TEST(LoadingPage, ATemplateThatCannotServeFallsBackToTheDashboard) {
    // A template must be UTF-8 and hold the placeholder exactly once; none and two both count as
    // corrupt.
    const struct {
        const char* name;
        std::string text;
        std::string reason;
    } cases[] = {
        {"not UTF-8", "<p>\xff\xfe @HUB_URL@</p>", "The loading page template isn't UTF-8 text."},
        {"no placeholder", "<p>waiting</p>", "The loading page template is corrupt."},
        {"two placeholders", "@HUB_URL@ @HUB_URL@", "The loading page template is corrupt."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerRig rig;
        ScratchDir bundles;
        // The override outlives the rig, so each case sets it back to the built bundle at its end.
        Paths::overrideBundleRoot(bundleWithTemplate(bundles.path() / "oarly.app", c.text));
        rig.launch();
        ASSERT_TRUE(rig.waitReady()) << readFile(rigLog());
        EXPECT_EQ(rigLogCount("loading page unavailable; opening the dashboard when ready (" +
                              c.reason + ")\n"),
                  1)
            << readFile(rigLog());
        EXPECT_EQ(rigLogCount(dashboardLine), 1);
        EXPECT_FALSE(fs::exists(Paths::loadingPage()));
        rig.app->hub.stop(10);
        Paths::overrideBundleRoot(fs::path(OARLY_BUNDLE_DIR));
    }
}

// Outside test mode the page really goes to the browser; a browser that fails to open it,
// before or after the hub is ready, leaves the coach with the dashboard, opened once.
TEST(LoadingPage, ABrowserErrorOpensTheDashboardOnce) {
    // The parent reruns this test in a child process and passes if the child exits with 0.
    if (!inDialogChild()) {
        EXPECT_EQ(runDialogChild("LoadingPage.ABrowserErrorOpensTheDashboardOnce"), 0);
        return;
    }
    // A delay of 0 makes the open fail before readiness and a delay of 4 makes it fail after, as
    // the log order checked below requires.
    for (double delay : {0.0, 4.0}) {
        SCOPED_TRACE(delay);
        ControllerRig rig;
        rig.desktop.openFileError = "no such application";
        rig.desktop.openFileDelay = delay;
        rig.app->pickPortAndStart();
        ASSERT_TRUE(rig.waitReady());
        ASSERT_TRUE(pumpUntil(
            [&] { return rigLogCount("loading page didn't open (no such application)") == 1; },
            10));
        // Gives a late second dashboard open time to show up in the counts below.
        pumpFor(0.5);
        const std::string dashboard = "http://127.0.0.1:" + std::to_string(*rig.app->port);
        EXPECT_EQ(rig.desktop.openedURLs, std::vector<std::string>{dashboard});
        EXPECT_EQ(rig.desktop.openedFiles, std::vector<fs::path>{Paths::loadingPage()});
        EXPECT_EQ(rigLogCount("loading page opened with test-browser.desktop\n"), 1);
        EXPECT_EQ(rigLogCount("open " + dashboard + "\n"), 1);
        const std::string log = readFile(rigLog());
        if (delay > 0) {
            EXPECT_LT(log.find("hub ready"), log.find("loading page didn't open"));
        } else {
            EXPECT_LT(log.find("loading page didn't open"), log.find("hub ready"));
        }
    }
}
