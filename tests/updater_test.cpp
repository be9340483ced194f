/*
 * Tests the update rules and the Updater wrapper against a scripted engine. updaterMode picks off,
 * normal or a test feed, and moveDecision says whether to offer moving the bundle to its target.
 * Updater is driven through delegate calls such as didAbort, willInstallUpdateOnQuit and
 * willHandleShowingUpdate. Its effects are read from the launcher log under a scratch HOME and
 * from ScriptedEngine's counters. WrapperRig wires Updater to callbacks that count pending reports
 * and queue session questions, which the test answers in order.
 */
#include "core/paths.h"
#include "features/updates/move_rules.h"
#include "features/updates/updater.h"
#include "support/scratch_home.h"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {
ScratchDir& home() {
    // One scratch home serves the whole test binary and is made on first use.
    static ScratchDir h("oarly-updater");
    return h;
}
// HOME is pointed at the scratch folder during static initialisation, so the log path below lands
// under it.
const bool envSet = [] { return setenv("HOME", home().path().c_str(), 1) == 0; }();

std::string logText() {
    return readFile(home().path() / "Library/Logs/oarly/launcher.log");
}
int logCount(const std::string& needle) {
    return occurrences(logText(), needle);
}

// An engine whose answers the test gives; it records what the wrapper asked of it.
struct ScriptedEngine : UpdateEngine {
    // With startOK false, start sets the error text "no feed" and fails.
    bool startOK = true;
    int userChecks = 0;
    int backgroundChecks = 0;
    bool automaticChecks = false;
    bool automaticDownloads = false;
    int installsOnQuit = 0;
    bool start(std::string* error) override {
        if (!startOK) {
            *error = "no feed";
        }
        return startOK;
    }
    // The engine always names a feed; the normal-mode test still expects the wrapper's
    // feedURLString to give none.
    std::optional<std::string> feedURL() const override { return "http://127.0.0.1:9/feed.xml"; }
    bool canCheckForUpdates() const override { return true; }
    void checkForUpdates() override { ++userChecks; }
    void checkForUpdatesInBackground() override { ++backgroundChecks; }
    void setAutomaticChecks(bool on) override { automaticChecks = on; }
    void setAutomaticDownloads(bool on) override { automaticDownloads = on; }
    void installPendingOnQuit() override { ++installsOnQuit; }
};

struct WrapperRig {
    ScriptedEngine* engine = nullptr;
    // Counts only calls with true, i.e. how often the updater reported becoming pending.
    int pendingCalls = 0;
    // Queued session questions; answering true logs "session open", nullopt "session unknown", and
    // false lets the update be shown.
    std::vector<std::function<void(std::optional<bool>)>> questions;
    std::unique_ptr<Updater> updater;

    explicit WrapperRig(UpdaterMode mode) {
        // Removing Library empties the log, so counts in each test start from zero.
        fs::remove_all(home().path() / "Library");
        updater = std::make_unique<Updater>(
            mode, [this](bool on) { pendingCalls += on ? 1 : 0; },
            [this](std::function<void(std::optional<bool>)> done) {
                questions.push_back(std::move(done));
            },
            [this](UpdateEngineDelegate&) {
                auto e = std::make_unique<ScriptedEngine>();
                engine = e.get();
                return e;
            });
    }
    // Answers the oldest queued question first.
    void answer(std::optional<bool> open) {
        ASSERT_FALSE(questions.empty());
        auto next = questions.front();
        questions.erase(questions.begin());
        next(open);
    }
};

UpdateItem item(const std::string& version) {
    UpdateItem i;
    i.version = version;
    i.displayVersion = version;
    return i;
}
} // namespace

TEST(UpdaterRules, ModeAndScheduledUpdates) {
    using K = UpdaterMode::Kind;
    const std::map<std::string, std::string> feed{{"OARLY_APP_TEST_FEED", "http://127.0.0.1:9/f"}};
    const std::map<std::string, std::string> empty{{"OARLY_APP_TEST_FEED", ""}};
    // Outside test mode the feed variable is ignored; in test mode a missing or empty feed means
    // off.
    EXPECT_EQ(updaterMode(false, feed), (UpdaterMode{K::normal, ""}));
    EXPECT_EQ(updaterMode(false, {}), (UpdaterMode{K::normal, ""}));
    EXPECT_EQ(updaterMode(true, {}), (UpdaterMode{K::off, ""}));
    EXPECT_EQ(updaterMode(true, empty), (UpdaterMode{K::off, ""}));
    EXPECT_EQ(updaterMode(true, feed), (UpdaterMode{K::testFeed, "http://127.0.0.1:9/f"}));
    // A scheduled update is shown only when the session is known to be closed; open and unknown
    // both hold it back.
    EXPECT_TRUE(shouldShowScheduledUpdate(false));
    EXPECT_FALSE(shouldShowScheduledUpdate(true));
    EXPECT_FALSE(shouldShowScheduledUpdate(std::nullopt));
}

TEST(MoveRules, TargetAndDecision) {
    // A trailing slash on home gives the same target, and test mode targets /opt instead.
    EXPECT_EQ(moveTarget("/Users/coach", false), "/Users/coach/Applications/oarly.app");
    EXPECT_EQ(moveTarget("/Users/coach/", false), "/Users/coach/Applications/oarly.app");
    EXPECT_EQ(moveTarget("/Users/coach", true), "/opt/oarly.app");
    struct Case {
        const char* bundle;
        bool testMode, declined, existing;
        MoveDecision decision;
    };
    // In non-test mode, bundles under ~/Applications stay, and so does /opt/oarly.app.
    // /Applications, /opt/Utilities, oarly.app.old and ApplicationsOld folders are offered, so
    // only whole folder names match. An existing copy turns offer into offerReplace, and test mode
    // or an earlier decline keeps the bundle where it is.
    const Case cases[] = {
        {"/opt/oarly.app", false, false, false, MoveDecision::stay},
        {"/Users/coach/Applications/Utilities/oarly.app", false, false, true, MoveDecision::stay},
        {"/Applications/oarly.app", false, false, false, MoveDecision::offer},
        {"/opt/Utilities/oarly.app", false, false, true, MoveDecision::offerReplace},
        {"/opt/oarly.app.old/oarly.app", false, false, false, MoveDecision::offer},
        {"/Users/coach/Applications/oarly.app", false, false, false, MoveDecision::stay},
        {"/Users/coach/Downloads/oarly.app", false, false, false, MoveDecision::offer},
        {"/Volumes/oarly/oarly.app", false, false, false, MoveDecision::offer},
        {"/Users/coach/Downloads/oarly.app", false, false, true, MoveDecision::offerReplace},
        {"/Volumes/oarly/oarly.app", false, false, true, MoveDecision::offerReplace},
        {"/ApplicationsOld/oarly.app", false, false, false, MoveDecision::offer},
        {"/Users/coach/ApplicationsOld/oarly.app", false, false, false, MoveDecision::offer},
        {"/Users/coach/Downloads/oarly.app", true, false, false, MoveDecision::stay},
        {"/Users/coach/Downloads/oarly.app", false, true, true, MoveDecision::stay},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(moveDecision(c.bundle, "/Users/coach", c.testMode, c.declined, c.existing),
                  c.decision)
            << c.bundle << " test " << c.testMode << " declined " << c.declined;
    }
}

TEST(UpdaterWrapper, OffModeHasNoEngine) {
    // In off mode the engine factory is never called, so engine stays null.
    WrapperRig rig({UpdaterMode::Kind::off, ""});
    EXPECT_EQ(rig.engine, nullptr);
    EXPECT_FALSE(rig.updater->canCheckForUpdates());
    // A check in off mode is only logged.
    rig.updater->checkForUpdates();
    EXPECT_EQ(logCount("updater: off (test mode)"), 1);
    EXPECT_EQ(logCount("updater: off; not checking"), 1);
}

TEST(UpdaterWrapper, TestFeedStartsWithAutomaticChecksAndChecksAtOnce) {
    WrapperRig rig({UpdaterMode::Kind::testFeed, "http://127.0.0.1:9/feed.xml"});
    ASSERT_NE(rig.engine, nullptr);
    EXPECT_TRUE(rig.engine->automaticChecks);
    EXPECT_TRUE(rig.engine->automaticDownloads);
    // Test feed mode makes one background check right away; normal mode makes none.
    EXPECT_EQ(rig.engine->backgroundChecks, 1);
    EXPECT_EQ(rig.updater->feedURLString(), "http://127.0.0.1:9/feed.xml");
    EXPECT_EQ(logCount("updater: started (feed http://127.0.0.1:9/feed.xml)"), 1);

    WrapperRig normal({UpdaterMode::Kind::normal, ""});
    EXPECT_FALSE(normal.engine->automaticChecks);
    EXPECT_EQ(normal.engine->backgroundChecks, 0);
    EXPECT_EQ(normal.updater->feedURLString(), std::nullopt);
}

TEST(UpdaterWrapper, ErrorsAreLoggedWithTheirReasons) {
    WrapperRig rig({UpdaterMode::Kind::testFeed, "file:///nowhere.xml"});
    UpdateError none;
    // Code 1001 is logged as "no update" rather than as an error.
    none.code = 1001;
    none.description = "You're up to date.";
    rig.updater->didAbort(none);
    rig.updater->didFinishUpdateCycle(none);
    EXPECT_EQ(logCount("updater: no update"), 1);
    EXPECT_EQ(logCount("updater: cycle finished (You're up to date.)"), 1);

    UpdateError bad;
    bad.code = 3005;
    bad.description = "The update is damaged.";
    bad.failureReason = "The signature does not match.";
    bad.underlying = "verification failed";
    rig.updater->didAbort(bad);
    // The error line joins description, domain and code, then adds the failure reason after a
    // colon and the underlying reason after a semicolon.
    EXPECT_EQ(logCount("updater: error The update is damaged. (com.oarly.update 3005): The "
                       "signature does not match.; verification failed\n"),
              1);
    UpdateError plain;
    plain.code = 2002;
    plain.description = "No feed.";
    rig.updater->didAbort(plain);
    // Without reason fields the line ends after the code.
    EXPECT_EQ(logCount("updater: error No feed. (com.oarly.update 2002)\n"), 1);
}

TEST(UpdaterWrapper, TwoReadyUpdatesKeepTheNewerContinuation) {
    WrapperRig rig({UpdaterMode::Kind::normal, ""});
    std::string installed;
    // The second ready update replaces the first one's continuation, so installNow leaves
    // installed as 1.2.
    EXPECT_TRUE(rig.updater->willInstallUpdateOnQuit(item("1.1"), [&] { installed = "1.1"; }));
    EXPECT_TRUE(rig.updater->shouldPostponeRelaunch(item("1.2"), [&] { installed = "1.2"; }));
    EXPECT_TRUE(rig.updater->pending());
    // Pending is reported once although two updates became ready.
    EXPECT_EQ(rig.pendingCalls, 1);
    EXPECT_EQ(logCount("updater: update ready 1.1 (installs on quit)"), 1);
    EXPECT_EQ(logCount("updater: update ready 1.2 (installs on quit)"), 1);
    rig.updater->installNow();
    EXPECT_EQ(installed, "1.2");
    EXPECT_EQ(logCount("updater: install now"), 1);
}

TEST(UpdaterWrapper, AScheduledUpdateWaitsForAClosedSession) {
    WrapperRig rig({UpdaterMode::Kind::normal, ""});
    // The wrapper declines to show the scheduled update at once; willHandleShowingUpdate then
    // queues a session question.
    EXPECT_FALSE(rig.updater->shouldHandleShowingScheduledUpdate(item("2.0"), false));
    rig.updater->willHandleShowingUpdate(false, item("2.0"), false);
    rig.answer(true);
    EXPECT_TRUE(rig.updater->retryScheduled());
    // Answers open, unknown, open: each keeps the retry scheduled, and the waiting line is logged
    // only the first time.
    for (int i = 0; i < 3; ++i) {
        rig.updater->fireRetry(); // the 300 s timer, driven by the test
        rig.answer(i == 1 ? std::optional<bool>() : std::optional<bool>(true));
        EXPECT_TRUE(rig.updater->retryScheduled());
    }
    EXPECT_EQ(logCount("updater: update 2.0 available; waiting (session open)"), 1);
    EXPECT_EQ(logCount("available; waiting"), 1);
    EXPECT_EQ(rig.engine->userChecks, 0);

    // A closed session finally shows the update through one user check and ends the wait.
    rig.updater->fireRetry();
    rig.answer(false);
    EXPECT_EQ(logCount("updater: showing update 2.0"), 1);
    EXPECT_EQ(rig.engine->userChecks, 1);
    EXPECT_FALSE(rig.updater->retryScheduled());
    EXPECT_FALSE(rig.updater->waitingUpdate());
}

TEST(UpdaterWrapper, AnUnknownAnswerWaitsAndAttentionEndsTheWait) {
    WrapperRig rig({UpdaterMode::Kind::normal, ""});
    rig.updater->willHandleShowingUpdate(false, item("2.1"), false);
    rig.answer(std::nullopt);
    EXPECT_EQ(logCount("updater: update 2.1 available; waiting (session unknown)"), 1);
    EXPECT_TRUE(rig.updater->retryScheduled());
    // Attention to the waiting update cancels the retry.
    rig.updater->didGiveUserAttention(item("2.1"));
    EXPECT_FALSE(rig.updater->retryScheduled());
    EXPECT_FALSE(rig.updater->waitingUpdate());
    // Shown or being installed already: nothing waits.
    rig.updater->willHandleShowingUpdate(true, item("2.2"), false);
    rig.updater->willHandleShowingUpdate(false, item("2.2"), true);
    EXPECT_TRUE(rig.questions.empty());
}
