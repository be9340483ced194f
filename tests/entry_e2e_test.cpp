/*
 * End-to-end checks of the launcher process. A lock file in the data folder and a D-Bus "open"
 * signal carrying that folder's path form the single-instance guard, with a fallback when no lock
 * can be made. Repeated SIGTERM gives a single quit with exit status 0, and three generations of
 * launcher logs are kept. Each launcher gets its own scratch home, so separate homes never share a
 * lock.
 */
#include "support/hub_data.h"
#include "support/launcher_run.h"
#include "support/scratch_home.h"

#include <QDBusConnection>
#include <QObject>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

using namespace testsupport;

namespace {
// Counts open requests on the session bus, by data folder.
class OpenWatcher : public QObject {
    Q_OBJECT
  public:
    // ok stays false when there is no session bus or the match cannot be added; the tests then
    // skip or relax the signal checks.
    OpenWatcher() {
        ok = QDBusConnection::sessionBus().connect(QString(), "/com/oarly/app", "com.oarly.app",
                                                   "open", this, SLOT(seen(QString)));
    }
    bool ok = false;
    std::vector<std::string> paths;
  public Q_SLOTS:
    void seen(const QString& path) { paths.push_back(path.toStdString()); }
};

// A non-blocking exclusive flock that fails means another process holds the lock. A file that
// cannot be opened counts as not held, and a successful take is released by close.
bool lockHeld(const fs::path& lockFile) {
    int fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}
} // namespace

TEST(SingleInstance, SecondStartAsksTheFirstToOpenAndLeavesItsLogAlone) {
    OpenWatcher watcher;
    if (!watcher.ok) {
        GTEST_SKIP() << "no D-Bus session bus";
    }
    ScratchDir home;
    LauncherRun first(home.path());
    first.start();
    ASSERT_TRUE(first.waitUntilLaunched());
    // Nothing is rotated yet, so a launcher.1.log appearing later would have come from the second
    // start.
    ASSERT_FALSE(fs::exists(first.logsDir() / "launcher.1.log"));

    LauncherRun second(home.path());
    second.start();
    EXPECT_EQ(second.waitExit(20), 0);
    EXPECT_TRUE(first.waitForLog("open requested", 10));
    pumpFor(0.3);

    // Exactly one open request, naming the first instance's data folder.
    EXPECT_EQ(watcher.paths, std::vector<std::string>{
                                 (home.path() / "Library/Application Support/oarly").string()});
    EXPECT_EQ(first.count("second instance; asked running one to open"), 1);
    EXPECT_EQ(first.count("launch pid "), 1);
    EXPECT_FALSE(fs::exists(first.logsDir() / "launcher.1.log"));
    EXPECT_TRUE(first.running());
}

TEST(SingleInstance, LaunchersOfDifferentHomesIgnoreEachOther) {
    ScratchDir homeA;
    ScratchDir homeB;
    LauncherRun a(homeA.path());
    LauncherRun b(homeB.path(), {"--demo"});
    a.start();
    b.start();
    ASSERT_TRUE(a.waitUntilLaunched());
    ASSERT_TRUE(b.waitUntilLaunched());
    // --demo still locks the normal data folder
    EXPECT_TRUE(lockHeld(b.dataDir() / "launcher.lock"));
    EXPECT_FALSE(fs::exists(b.dataDir() / "demo/launcher.lock"));
    pumpFor(0.5);
    EXPECT_TRUE(a.running());
    EXPECT_TRUE(b.running());
    EXPECT_EQ(a.count("open requested"), 0);
    EXPECT_EQ(b.count("open requested"), 0);

    // A second start in A's home asks A to open; B, on the same bus, does not hear it.
    LauncherRun again(homeA.path());
    again.start();
    EXPECT_EQ(again.waitExit(20), 0);
    // The log line is expected only when a session bus exists to carry the request.
    if (OpenWatcher().ok) {
        EXPECT_TRUE(a.waitForLog("open requested", 10)) << a.log();
    }
    pumpFor(0.5);
    // B must ignore A's signal, since it names a different data folder.
    EXPECT_EQ(b.count("open requested"), 0);
    EXPECT_TRUE(a.running());
    EXPECT_TRUE(b.running());
}

TEST(SingleInstance, NoLockFolderMeansRunningUnguarded) {
    ScratchDir home;
    // A file where the data folder's parent should be: the lock cannot be created.
    writeFile(home.path() / "Library/Application Support", "in the way");
    LauncherRun run(home.path());
    run.start();
    ASSERT_TRUE(run.waitUntilLaunched());
    // The launcher logs the failed lock with its errno and still launches.
    EXPECT_EQ(
        run.count("launcher.lock failed (errno 20); running without the single-instance guard"), 1);
    run.signal(SIGTERM);
    EXPECT_EQ(run.waitExit(30), 0);
}

TEST(SingleInstance, AHomeThatDoesNotExistYetIsMade) {
    ScratchDir scratch;
    const fs::path home = scratch.path() / "not/there/yet";
    LauncherRun run(home);
    run.start();
    ASSERT_TRUE(run.waitUntilLaunched());
    // The missing home and its data folder are created, because the lock file has to land there.
    EXPECT_TRUE(fs::exists(run.dataDir() / "launcher.lock"));
    run.signal(SIGTERM);
    EXPECT_EQ(run.waitExit(30), 0);
}

TEST(Sigterm, QuitsOnceWithExitZero) {
    ScratchDir home;
    // The quit asks the hub about backups before it stops it; a slow answer keeps the quit
    // going while the second signal arrives.
    writeHubHooks(home.path() / "Library/Application Support/oarly",
                  R"({"endpoints": {"api/admin/status": {"delay": 1}}})");
    LauncherRun run(home.path());
    run.start();
    ASSERT_TRUE(run.waitForLog("hub ready", 60)) << run.log();
    run.signal(SIGTERM);
    ASSERT_TRUE(run.waitForLog("SIGTERM: quitting", 10));
    EXPECT_TRUE(run.running());
    // This signal arrives while the first quit still waits on the delayed status answer, and it
    // must not start a second quit.
    run.signal(SIGTERM);
    EXPECT_EQ(run.waitExit(30), 0);
    EXPECT_EQ(run.count("SIGTERM: quitting"), 1);
    EXPECT_EQ(run.count("exit 0"), 1);
    std::string log = run.log();
    EXPECT_LT(log.find("SIGTERM: quitting"), log.find("exit 0"));
}

TEST(Rotation, FourLaunchesKeepThreeGenerations) {
    ScratchDir home;
    std::vector<int> pids;
    for (int i = 0; i < 4; ++i) {
        LauncherRun run(home.path());
        run.start();
        ASSERT_TRUE(run.waitUntilLaunched());
        pids.push_back(run.pid());
        run.signal(SIGTERM);
        ASSERT_EQ(run.waitExit(30), 0);
        if (i == 2) {
            // After the third launch all three generations exist.
            for (const char* name : {"launcher.log", "launcher.1.log", "launcher.2.log"}) {
                EXPECT_TRUE(fs::exists(run.logsDir() / name)) << name;
            }
        }
    }
    fs::path logs = home.path() / "Library/Logs/oarly";
    // The trailing space keeps one pid from matching as a prefix of another.
    auto holds = [&](const char* name, int launch) {
        return readFile(logs / name).find("launch pid " + std::to_string(pids[launch]) + " ") !=
               std::string::npos;
    };
    // Each launch moved down one slot, and the first launch's log was dropped rather than kept as
    // launcher.3.log.
    EXPECT_TRUE(holds("launcher.log", 3));
    EXPECT_TRUE(holds("launcher.1.log", 2));
    EXPECT_TRUE(holds("launcher.2.log", 1));
    EXPECT_FALSE(fs::exists(logs / "launcher.3.log"));
}

#include "entry_e2e_test.moc"
