/*
 * End-to-end checks of saving diagnostics to the Desktop. The ready hub writes the archive, while
 * a hub error or a hub not yet ready hands the work to the hub-less tool. A Desktop path that
 * cannot be a folder stops both entries before any work, and the fallback entry runs the tool
 * synchronously. Results are read back from the rig log, where test mode records alerts and
 * reveals instead of showing them.
 */
#include "features/datacare/diagnostics.h"
#include "support/controller_rig.h"
#include "support/hub_data.h"

#include <cstdio>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {
const bool environmentReady = enterRigEnvironment();

fs::path desktopFolder() {
    return rigHome().path() / "Desktop";
}

// The archive name the log reports after `lead`, or "" when there is no such line.
std::string loggedName(const std::string& lead) {
    // Takes the first occurrence of lead. With no newline after it, the npos difference makes
    // substr keep the rest of the log.
    const std::string log = readFile(rigLog());
    auto at = log.find(lead);
    if (at == std::string::npos) {
        return "";
    }
    at += lead.size();
    return log.substr(at, log.find('\n', at) - at);
}

// The data summary the tool or the hub put into the archive.
std::string archivedDataSummary(const fs::path& archive) {
    // Uses python3's zipfile to print data.json from the archive. A failed popen leaves the text
    // empty, which callers see as missing markers.
    const std::string cmd = "/usr/bin/python3 -c \"import sys,zipfile; sys.stdout.write(zipfile."
                            "ZipFile(sys.argv[1]).read('data.json').decode())\" '" +
                            archive.string() + "'";
    std::string text;
    if (FILE* out = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) {
            text.append(buf, n);
        }
        ::pclose(out);
    }
    return text;
}

// One reveal recorded by test mode, and no alert on the way.
void expectRevealedOnce() {
    EXPECT_EQ(rigLogCount("test mode: not revealing the file\n"), 1);
    EXPECT_EQ(rigLogCount("alert: "), 0);
}
} // namespace

TEST(Diagnostics, TheReadyHubWritesTheArchive) {
    ControllerRig rig;
    rig.launch();
    ASSERT_TRUE(rig.waitReady());
    // Names taken before and after the call let a save that crosses a minute boundary still match
    // one of them.
    const std::string before = diagnosticsName(std::chrono::system_clock::now());
    rig.app->diagnostics().saveDiagnostics();
    ASSERT_TRUE(pumpUntil([] { return rigLogCount("test mode: not revealing") == 1; }, 30))
        << readFile(rigLog());
    const std::string after = diagnosticsName(std::chrono::system_clock::now());

    const std::string name = loggedName("diagnostics saved: ");
    EXPECT_TRUE(name == before || name == after) << name;
    EXPECT_TRUE(fs::is_regular_file(desktopFolder() / name));
    EXPECT_EQ(rigLogCount("without the hub"), 0);
    expectRevealedOnce();
}

TEST(Diagnostics, AHubFailureFallsBackToTheTool) {
    ControllerRig rig;
    // A 500 from the diagnostics endpoint must lead to the tool, logged after the hub's failure
    // and never as a plain "diagnostics saved".
    writeHubHooks(rigDataDir(), R"({"endpoints": {"api/admin/diagnostics": {"status": 500}}})");
    rig.launch();
    ASSERT_TRUE(rig.waitReady());
    rig.app->diagnostics().saveDiagnostics();
    ASSERT_TRUE(pumpUntil([] { return rigLogCount("test mode: not revealing") == 1; }, 30))
        << readFile(rigLog());

    const std::string log = readFile(rigLog());
    EXPECT_EQ(rigLogCount("diagnostics: hub gave 500; without the hub instead\n"), 1) << log;
    const std::string name = loggedName("diagnostics saved without the hub: ");
    EXPECT_TRUE(fs::is_regular_file(desktopFolder() / name)) << name;
    EXPECT_LT(log.find("diagnostics: hub gave"), log.find("diagnostics saved without the hub"));
    EXPECT_EQ(rigLogCount("diagnostics saved: "), 0);
    expectRevealedOnce();
}

TEST(Diagnostics, WithoutAReadyHubTheToolRunsAtOnce) {
    {
        SCOPED_TRACE("hub still starting");
        ControllerRig rig;
        // The delay keeps the hub running but not ready, so the tool runs at once and the hub is
        // never asked.
        writeHubHooks(rigDataDir(), R"({"start_delay": 5})");
        rig.launch();
        ASSERT_TRUE(pumpUntil([&] { return rig.app->hub.isRunning(); }, 20));
        ASSERT_FALSE(rig.app->ready);
        rig.app->diagnostics().saveDiagnostics();
        ASSERT_TRUE(pumpUntil([] { return rigLogCount("test mode: not revealing") == 1; }, 30))
            << readFile(rigLog());
        EXPECT_EQ(rigLogCount("diagnostics saved without the hub: "), 1);
        EXPECT_EQ(rigLogCount("diagnostics: hub gave"), 0);
    }
    {
        SCOPED_TRACE("demo mode, no hub");
        ControllerRig rig({"oarly", "--demo"});
        // The markers show that in demo mode the tool summarises only the demo folder.
        writeFile(rigDataDir() / "demo/demo-marker", "");
        writeFile(rigDataDir() / "normal-marker", "");
        rig.app->diagnostics().saveDiagnostics();
        ASSERT_TRUE(pumpUntil([] { return rigLogCount("test mode: not revealing") == 1; }, 30))
            << readFile(rigLog());
        const std::string summary = archivedDataSummary(
            desktopFolder() / loggedName("diagnostics saved without the hub: "));
        EXPECT_NE(summary.find("demo-marker"), std::string::npos) << summary;
        EXPECT_EQ(summary.find("normal-marker"), std::string::npos);
    }
}

TEST(Diagnostics, NoDesktopFolderPossibleAsksNobody) {
    ControllerRig rig;
    rig.launch();
    ASSERT_TRUE(rig.waitReady());
    // With a file at the Desktop path, both entries must fail up front, alert through the log
    // rather than the desktop, and never reach the hub, whose log stays free of diagnostics.
    writeFile(desktopFolder(), "a file where the folder should be");

    rig.app->diagnostics().saveDiagnostics();
    rig.app->diagnostics().saveDiagnosticsFallback();
    pumpFor(1.0); // a request or a tool run, if one had started, would report by now

    EXPECT_EQ(rigLogCount("diagnostics: no Desktop folder: "), 2) << readFile(rigLog());
    EXPECT_EQ(rigLogCount("alert: Couldn't save diagnostics. See Show logs.\n"), 2);
    EXPECT_EQ(rigLogCount("diagnostics: hub gave"), 0);
    EXPECT_EQ(rigLogCount("diagnostics saved"), 0);
    EXPECT_EQ(rigLogCount("diagnostics failed"), 0);
    EXPECT_TRUE(rig.desktop.alerts.empty());
    EXPECT_EQ(readFile(rigHome().path() / "Library/Logs/oarly/hub.log").find("diagnostics"),
              std::string::npos);
}

TEST(Diagnostics, TheFallbackRunsTheToolBeforeItReturns) {
    ControllerRig rig; // no hub, as after a failed start
    rig.app->diagnostics().saveDiagnosticsFallback();
    // No pumping here: the fallback must have run the tool and logged the name before it returned.
    const std::string name = loggedName("diagnostics saved without the hub: ");
    EXPECT_TRUE(fs::is_regular_file(desktopFolder() / name)) << readFile(rigLog());
    expectRevealedOnce();

    // A folder under the archive's name makes the tool fail.
    const auto now = std::chrono::system_clock::now();
    // Blocks both this minute's name and the next, so the tool fails even if the minute turns. The
    // earlier archive is removed first to make room for the folder.
    for (auto when : {now, now + std::chrono::minutes(1)}) {
        fs::remove(desktopFolder() / diagnosticsName(when));
        fs::create_directories(desktopFolder() / diagnosticsName(when) / "inside");
    }
    rig.app->diagnostics().saveDiagnosticsFallback();
    EXPECT_EQ(rigLogCount("diagnostics failed (status 1): diagnostics: could not write "), 1)
        << readFile(rigLog());
    EXPECT_EQ(rigLogCount("alert: Couldn't save diagnostics. See Show logs.\n"), 1);
    // The reveal count stays at the first run's one, so the failed run reveals nothing.
    EXPECT_EQ(rigLogCount("test mode: not revealing the file\n"), 1);
}
