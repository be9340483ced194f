/*
 * End-to-end tests run the launcher as its own process with a scratch HOME through LauncherRun,
 * then check its log, its preferences plist and the hub.pid file. They cover port choice across
 * 8200-8209 with the last good port tried first, the readiness timeout, the crash restart limit,
 * data the hub refuses, and a SIGTERM that waits for a running backup. PortHolder occupies ports
 * to force the busy paths. stopAndWait ends each run with SIGTERM and expects exit status 0.
 */
#include "platform/plist_file.h"
#include "support/hub_data.h"
#include "support/launcher_run.h"
#include "support/scratch_home.h"

#include <arpa/inet.h>
#include <csignal>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace testsupport;

namespace {
fs::path prefsFile(const fs::path& home) {
    return home / "Library/Preferences/com.oarly.app.plist";
}

// Holds a loopback port the way another program would.
class PortHolder {
  public:
    explicit PortHolder(int port) {
        // SOCK_CLOEXEC keeps the socket out of processes started later, such as the launcher under
        // test.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // A port that cannot be held throws, so the test fails instead of running against a free
        // port.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0) {
            throw std::runtime_error("port " + std::to_string(port) + " is not free for the test");
        }
    }
    // Closing the socket frees the port when the holder goes out of scope.
    ~PortHolder() { ::close(fd_); }

  private:
    int fd_ = -1;
};

void stopAndWait(LauncherRun& run) {
    run.signal(SIGTERM);
    EXPECT_EQ(run.waitExit(40), 0);
}
} // namespace

TEST(Launch, ReachesReadyOnTheFirstPortAndRemembersIt) {
    ScratchDir home;
    LauncherRun run(home.path());
    run.start();
    // The dashboard line comes last in the readiness steps.
    ASSERT_TRUE(run.waitForLog("test mode: not opening http://127.0.0.1:8200", 60)) << run.log();
    // "Z port 8200" marks the chosen port. The first port in the range is used when no port is
    // remembered.
    EXPECT_EQ(run.count("Z port 8200\n"), 1);
    EXPECT_EQ(run.count("url http://127.0.0.1:8200\n"), 1);
    EXPECT_EQ(run.count("hub ready"), 1);
    auto prefs = PlistFile::read(prefsFile(home.path()));
    ASSERT_TRUE(prefs);
    EXPECT_EQ(prefs->value("lastPort", 0), 8200);
    EXPECT_TRUE(fs::exists(run.dataDir() / "hub.pid"));
    stopAndWait(run);
    // hub.pid exists only while the hub runs. It is removed on a clean stop.
    EXPECT_FALSE(fs::exists(run.dataDir() / "hub.pid"));
}

TEST(Launch, TriesTheLastGoodPortFirstAndSkipsBusyOnes) {
    ScratchDir home;
    // A binary plist with lastPort 8205 makes the launcher try 8205 before the range start.
    writeFile(prefsFile(home.path()), *PlistFile::toBinary(nlohmann::json{{"lastPort", 8205}}));
    {
        LauncherRun run(home.path());
        run.start();
        ASSERT_TRUE(run.waitForLog("test mode: not opening http://127.0.0.1:8205", 60))
            << run.log();
        EXPECT_EQ(run.count("Z port 8205\n"), 1);
        // The inner block ends this run before 8205 is held, so the first run reaches ready on
        // 8205.
        stopAndWait(run);
    }
    PortHolder busy(8205);
    LauncherRun run(home.path());
    run.start();
    ASSERT_TRUE(run.waitUntilLaunched()); // the first run's log is rotated away first
    ASSERT_TRUE(run.waitForLog("hub ready", 60)) << run.log();
    // With 8205 taken, the launcher falls back to 8200.
    EXPECT_EQ(run.count("Z port 8200\n"), 1);
    stopAndWait(run);
}

TEST(Launch, AllPortsBusyNeverStartsAHub) {
    std::vector<std::unique_ptr<PortHolder>> held;
    // All ten ports 8200 through 8209 are held until the test ends.
    for (int p = 8200; p <= 8209; ++p) {
        held.push_back(std::make_unique<PortHolder>(p));
    }
    ScratchDir home;
    LauncherRun run(home.path());
    run.start();
    ASSERT_TRUE(run.waitForLog("no free port in 8200-8209", 30)) << run.log();
    // The extra second gives a late hub start time to show up in the log before the checks.
    pumpFor(1);
    EXPECT_EQ(run.count("hub pid"), 0);
    EXPECT_FALSE(fs::exists(run.dataDir() / "hub.pid"));
    stopAndWait(run);
}

TEST(Launch, AHubThatNeverAnswersIsStoppedAfterAMinute) {
    ScratchDir home;
    writeHubHooks(home.path() / "Library/Application Support/oarly",
                  R"({"health_silent_seconds": -1})");
    LauncherRun run(home.path());
    run.start();
    // With this hook the hub never answers health checks. The launcher stops it once and neither
    // reports it as exited nor restarts it.
    ASSERT_TRUE(run.waitForLog("hub not ready after 60 s; stopping it", 90)) << run.log();
    ASSERT_TRUE(run.waitForLog("stopped in", 20));
    pumpFor(1.5);
    EXPECT_EQ(run.count("hub not ready after 60 s; stopping it"), 1);
    EXPECT_EQ(run.count("hub ready"), 0);
    EXPECT_EQ(run.count("hub exited"), 0);
    stopAndWait(run);
}

TEST(HubExits, FourCrashesInAMinuteStopTheRestarts) {
    ScratchDir home;
    writeHubHooks(home.path() / "Library/Application Support/oarly",
                  R"({"exit_after": {"seconds": 0.5, "status": 3}})");
    LauncherRun run(home.path());
    run.start();
    ASSERT_TRUE(run.waitForLog("hub crashed too often; not restarting", 60)) << run.log();
    pumpFor(1.5);
    // A hub exiting every 0.5 s: four exits, three restarts and four "hub pid" lines, because the
    // fourth crash ends the restarts.
    EXPECT_EQ(run.count("hub exited unexpectedly (status 3)"), 4);
    EXPECT_EQ(run.count(" restart\n"), 3);
    EXPECT_EQ(run.count("hub pid "), 4 + 0); // four starts, no stop line for exited hubs
    stopAndWait(run);
}

TEST(HubExits, DataTheHubRefusesIsReportedInTestMode) {
    struct Case {
        int version;
        const char* exitLine;
        const char* alert;
    };
    // Each database version is paired with the exit line and alert it must cause. Neither case
    // restarts the hub, and the launcher stays running.
    const Case cases[] = {
        {9, "hub exited (data too new)",
         "alert: This data was saved by a newer version of oarly. Install the latest oarly to "
         "open it."},
        {1, "hub exited (upgrade failed)", "alert: Couldn't upgrade your data. Nothing was lost."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exitLine);
        ScratchDir home;
        writeHubDatabase(home.path() / "Library/Application Support/oarly", c.version);
        LauncherRun run(home.path());
        run.start();
        ASSERT_TRUE(run.waitForLog(c.alert, 60)) << run.log();
        EXPECT_EQ(run.count(c.exitLine), 1);
        EXPECT_EQ(run.count("startup error: "), 1);
        EXPECT_EQ(run.count(" restart\n"), 0);
        EXPECT_TRUE(run.running());
        stopAndWait(run);
    }
}

TEST(Quit, SigtermLetsARunningBackupFinishFirst) {
    ScratchDir home;
    writeHubHooks(home.path() / "Library/Application Support/oarly", R"({"backup_seconds": 5})");
    LauncherRun run(home.path());
    run.start();
    ASSERT_TRUE(run.waitForLog("hub ready", 60)) << run.log();
    run.signal(SIGTERM);
    EXPECT_EQ(run.waitExit(60), 0);
    std::string log = run.log();
    auto at = [&](const char* line) { return log.find(line); };
    // Each line must come before the next: the backup finishes, then the hub stops, then the
    // launcher exits with 0.
    ASSERT_NE(at("finishing backup before stopping the hub"), std::string::npos) << log;
    EXPECT_LT(at("finishing backup before stopping the hub"), at("backup finished"));
    EXPECT_LT(at("backup finished"), at("stopped in"));
    EXPECT_LT(at("stopped in"), at("exit 0"));
    EXPECT_FALSE(fs::exists(run.dataDir() / "hub.pid"));
}
