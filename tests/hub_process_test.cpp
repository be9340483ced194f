/*
 * Runs the hub process manager against a Python serve script written into a scratch bundle. The
 * script picks its behaviour for each port from a file under modes/ and writes its argv, working
 * folder and environment to reports/<pid>.json. The suite builds the bundle once. Before each test
 * the fixture points Paths at it, clears the pid file and the modes, and records each onExit call
 * together with whether it arrived on the main thread. TearDown kills any reported hub still
 * running the bundle's interpreter. The tests cover unasked exits, synchronous and asynchronous
 * stops, the grace-period kill, the state the child inherits, launch arguments, environment
 * building and pid-file parsing.
 */
#include "core/launcher_log.h"
#include "core/paths.h"
#include "hub/hub_process.h"
#include "hub/orphan.h"
#include "hub/ports.h"
#include "platform/main_thread.h"
#include "support/hub_fixture.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;
using json = nlohmann::json;

namespace {
// The launcher's own environment holds variables that must never reach the hub; OARLY_APP_TEST
// also puts this process in test mode.
auto* const home = testing::AddGlobalTestEnvironment(new ScratchHomeEnvironment(
    {{"PYTHONHOME", "/nonexistent-python-home"}, {"OARLY_APP_TEST", "1"}, {"OARLY_X", "leak"}}));

// A stand-in hub whose behaviour is chosen per port by the file modes/<port> in its working
// folder: "obey" (default), "ignore" (SIGTERM), "slow S C" (on SIGTERM, exit C after S seconds),
// "exit C S" (exit C after S seconds). Once its handlers are in place it writes
// reports/<pid>.json with what it was given.
const char* const serveScript = R"PY(
import json, os, signal, sys, time

args = sys.argv[1:]
port = args[args.index("--port") + 1]
try:
    with open(os.path.join("modes", port)) as f:
        mode = f.read().split()
except OSError:
    mode = ["obey"]

if mode[0] == "ignore":
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
elif mode[0] == "slow":
    def finish(*_):
        time.sleep(float(mode[1]))
        os._exit(int(mode[2]))
    signal.signal(signal.SIGTERM, finish)

print("serve.py up on", port)
os.makedirs("reports", exist_ok=True)
report = {"argv": sys.orig_argv[1:], "cwd": os.getcwd(), "env": dict(os.environ)}
tmp = os.path.join("reports", "%d.tmp" % os.getpid())
with open(tmp, "w") as f:
    json.dump(report, f)
os.rename(tmp, os.path.join("reports", "%d.json" % os.getpid()))

if mode[0] == "exit":
    time.sleep(float(mode[2]))
    sys.exit(int(mode[1]))
while True:
    time.sleep(1)
)PY";

// One onExit call: the status it was passed and whether it ran on the main thread. The defaulted
// == lets a whole vector of these be checked in one EXPECT_EQ, so a missing or duplicate report
// fails.
struct Report {
    int32_t status;
    bool onMainThread;
    bool operator==(const Report&) const = default;
};

// gtest builds a fresh fixture for each test, so hub_ and reports_ start empty every time, while
// the static bundle is shared by the whole suite.
class HubProcessTest : public testing::Test {
  protected:
    // Runs before any fixture object exists, hence static raw pointers; TearDownTestSuite deletes
    // the bundle before the scratch folder that holds it.
    static void SetUpTestSuite() {
        scratch_ = new ScratchDir("oarly-hub-bundles");
        bundle_ = new ScratchBundle(scratch_->path(), "X.app");
        // Placed as oarly/serve.py so the hub's "-m oarly.serve" arguments run this script.
        bundle_->writeModule("oarly/serve.py", serveScript);
    }
    static void TearDownTestSuite() {
        delete bundle_;
        delete scratch_;
    }

    void SetUp() override {
        // An earlier test may have pointed Paths at another root, for example the empty folder or
        // the built bundle, so every test starts from this bundle again.
        Paths::overrideBundleRoot(bundle_->root());
        std::error_code ec;
        // A leftover pid file or mode file would make pidInFile or the script's chosen behaviour
        // wrong; the error_code overloads keep a missing file from throwing.
        fs::remove(Paths::pidFile(), ec);
        fs::remove_all(bundle_->resources() / "modes", ec);
        // Every call is appended, never merged, so the tests can compare reports_ against the
        // exact list they expect.
        hub_.onExit = [this](int32_t status) { reports_.push_back({status, isMainThread()}); };
    }

    void TearDown() override {
        // Hubs the test left behind; only processes still running our interpreter.
        std::error_code ec;
        // The report files double as the list of every hub pid this test started; with error_code,
        // a missing reports/ folder just gives no iterations.
        for (const auto& e : fs::directory_iterator(bundle_->resources() / "reports", ec)) {
            // The stem of "1234.json" is "1234"; a leftover "1234.tmp" gives the same pid.
            pid_t pid = std::atoi(e.path().stem().c_str());
            if (isOurHub(pid, bundle_->root().string())) {
                ::kill(pid, SIGKILL);
            }
        }
        // Without this, a later test could find an old report under a reused pid and stop waiting
        // too early.
        fs::remove_all(bundle_->resources() / "reports", ec);
        Paths::overrideBundleRoot(bundle_->root());
    }

    // Writes the words the script splits on whitespace; for example "slow 0.6 3" makes it sleep
    // 0.6 s on SIGTERM and then exit with 3.
    void mode(int port, const std::string& text) {
        writeFile(bundle_->resources() / "modes" / std::to_string(port), text);
    }

    // Gives -1 when the file's text does not parse as a pid.
    pid_t pidInFile() const { return parsePidFileText(readFile(Paths::pidFile())).value_or(-1); }

    // Same name the script renames its finished report to.
    fs::path reportPath(pid_t pid) const {
        return bundle_->resources() / "reports" / (std::to_string(pid) + ".json");
    }

    // Starts a hub and waits until it is up with its signal handlers in place.
    pid_t startReady(int port, bool demo = false, bool allowLAN = false) {
        // The tests read the pid file right after start returns, so start has written it by then.
        hub_.start(port, demo, allowLAN);
        pid_t pid = pidInFile();
        // The script writes its report only after installing its SIGTERM handler, and renames it
        // from .tmp, so once the file exists a signal meets the chosen handler and the JSON is
        // complete.
        EXPECT_TRUE(pumpUntil([&] { return fs::exists(reportPath(pid)); }, 10)) << pid;
        return pid;
    }

    json report(pid_t pid) const { return json::parse(readFile(reportPath(pid))); }

    static ScratchDir* scratch_;
    static ScratchBundle* bundle_;
    HubProcess hub_;
    std::vector<Report> reports_;
};

ScratchDir* HubProcessTest::scratch_ = nullptr;
ScratchBundle* HubProcessTest::bundle_ = nullptr;

// A port nobody uses right now, outside the range that end-to-end tests share.
int freePort() {
    // Binding to port 0 (addr is zeroed apart from family and address) lets the kernel pick an
    // unused port; getsockname reads it back, and the socket is closed so the hub can bind that
    // port itself.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Elapsed wall time as fractional seconds, on the monotonic clock.
double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}
} // namespace

// Each case ends the hub a different way without stop being called: by its own exit code, by
// SIGKILL, or by SIGTERM from outside.
TEST_F(HubProcessTest, ExitNobodyAskedForIsReportedOnceWithItsStatusOnTheMainThread) {
    struct Case {
        const char* mode;
        int signal; // sent from outside, 0 for none
        // For a death by signal the expected status is the signal number itself, as the SIGKILL
        // and SIGTERM rows show.
        int32_t status;
    } cases[] = {
        {"exit 7 0.2", 0, 7},
        {"obey", SIGKILL, SIGKILL},
        {"obey", SIGTERM, SIGTERM},
    };
    // Ports 41001 to 41003, one per case, so each case reads its own mode file; SetUp clears modes
    // only once per test.
    int port = 41001;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " signal " + std::to_string(c.signal));
        // Only this case's exit may appear in the comparison below.
        reports_.clear();
        mode(port, c.mode);
        LogMark log;
        // Also starts again over a child that ended by itself: no alreadyRunning.
        pid_t pid = startReady(port);
        // The pid file holds the decimal pid followed by a newline.
        EXPECT_EQ(readFile(Paths::pidFile()), std::to_string(pid) + "\n");
        EXPECT_EQ(occurrences(log.added(), " hub pid " + std::to_string(pid) + " port " +
                                               std::to_string(port) + "\n"),
                  1);
        // The "exit 7 0.2" case ends on its own after 0.2 s, so it sends nothing.
        if (c.signal != 0) {
            ::kill(pid, c.signal);
        }
        ASSERT_TRUE(pumpUntil([&] { return !reports_.empty(); }, 10));
        // The extra 0.3 s gives a duplicate report time to arrive, so the equality below proves
        // there was exactly one.
        pumpFor(0.3);
        EXPECT_EQ(reports_, (std::vector<Report>{{c.status, true}}));
        EXPECT_FALSE(hub_.isRunning());
        ++port;
    }
}

TEST_F(HubProcessTest, StoppedHubIsNeverReportedAndGoesWithinAFewPolls) {
    // Runs the same checks once for the blocking stop() and once for stop with a grace period and
    // a completion callback.
    for (bool async : {false, true}) {
        SCOPED_TRACE(async ? "asynchronous stop" : "synchronous stop");
        reports_.clear();
        LogMark log;
        pid_t pid = startReady(41011);
        auto began = std::chrono::steady_clock::now();
        if (async) {
            bool gone = false;
            int thens = 0;
            hub_.stop(10, [&] {
                ++thens;
                gone = !processExists(pid) && isMainThread();
            });
            // An asynchronous stop already counts as not running when it returns, before the child
            // is gone.
            EXPECT_FALSE(hub_.isRunning());
            ASSERT_TRUE(pumpUntil([&] { return thens > 0; }, 10));
            // The callback found the process already gone and ran on the main thread.
            EXPECT_TRUE(gone);
            pumpFor(0.3);
            // After a further 0.3 s the callback has still run only once.
            EXPECT_EQ(thens, 1);
        } else {
            // The blocking form returns only once the child no longer exists.
            hub_.stop();
            EXPECT_FALSE(processExists(pid));
        }
        // A generous bound: SIGTERM ends this hub at once; only polling adds to it.
        EXPECT_LT(secondsSince(began), 2.0);
        // Waits for a late onExit; a hub ended by stop must never produce one.
        pumpFor(0.5);
        EXPECT_TRUE(reports_.empty());
        EXPECT_FALSE(fs::exists(Paths::pidFile()));
        std::string added = log.added();
        // The elapsed time is logged with exactly one decimal, e.g. "stopped in 0.1 s".
        EXPECT_TRUE(std::regex_search(
            added, std::regex(" hub pid " + std::to_string(pid) + " stopped in \\d+\\.\\d s\n")))
            << added;
        // No "still running" line means the grace period never ran out and no SIGKILL was sent.
        EXPECT_EQ(occurrences(added, "still running"), 0);
    }
}

TEST_F(HubProcessTest, OldChildsLateExitStaysSilentAfterStopThenStart) {
    // The second hub on 41022 exits 5 on its own after 1.2 s, while the first is still finishing
    // its stop.
    mode(41021, "slow 0.6 3"); // exits 3 well after the stop has returned
    mode(41022, "exit 5 1.2");
    pid_t oldPid = startReady(41021);
    bool stopped = false;
    // The asynchronous stop returns at once, so start runs while the old child is still sleeping
    // in its handler.
    hub_.stop(10, [&] { stopped = true; });
    // Start must not report alreadyRunning for a hub that is being stopped.
    ASSERT_NO_THROW(hub_.start(41022, false, false));
    pid_t newPid = pidInFile();
    ASSERT_NE(newPid, oldPid);
    ASSERT_TRUE(pumpUntil([&] { return stopped; }, 10));
    // The old stop cleared the pid file only while it still named the old hub.
    EXPECT_EQ(pidInFile(), newPid);
    ASSERT_TRUE(pumpUntil([&] { return !reports_.empty(); }, 10));
    pumpFor(0.3);
    // The old child's exit 3 is never reported; only the new child's own exit 5 is.
    EXPECT_EQ(reports_, (std::vector<Report>{{5, true}}));
}

TEST_F(HubProcessTest, StopWithNothingToStopStillWaitsForAnEarlierStop) {
    // On SIGTERM the child waits 1 s and then exits with 0, so the first stop is still pending
    // when the second is issued.
    mode(41031, "slow 1.0 0");
    pid_t pid = startReady(41031);
    int firstDone = 0;
    std::optional<bool> oldAliveAtSecond;
    hub_.stop(10, [&] { ++firstDone; });
    // This second stop has no running hub to stop, yet its callback must wait until the first
    // stop's child is gone, so it sees the process no longer existing.
    hub_.stop(10, [&] { oldAliveAtSecond = processExists(pid); });
    ASSERT_TRUE(pumpUntil([&] { return oldAliveAtSecond.has_value() && firstDone; }, 10));
    EXPECT_FALSE(*oldAliveAtSecond);
    // Neither stop produces an onExit report.
    EXPECT_TRUE(reports_.empty());
}

// The one slow test: every caller passes the 10 s grace period.
TEST_F(HubProcessTest, ChildIgnoringSigtermIsKilledAfterTenSeconds) {
    // Only SIGKILL ends this child, so stop must use up the whole grace period.
    mode(41041, "ignore");
    pid_t pid = startReady(41041);
    LogMark log;
    // The blocking stop returns only after the 10 s grace period and the SIGKILL.
    hub_.stop();
    EXPECT_FALSE(processExists(pid));
    std::string added = log.added();
    std::string id = std::to_string(pid);
    EXPECT_EQ(occurrences(added, " hub pid " + id + " still running after 10 s; SIGKILL\n"), 1)
        << added;
    // The elapsed time includes the 10 s wait, so it reads 10.x.
    EXPECT_TRUE(std::regex_search(added, std::regex(" hub pid " + id + " stopped in 10\\.\\d s\n")))
        << added;
    EXPECT_FALSE(fs::exists(Paths::pidFile()));
    pumpFor(0.3);
    EXPECT_TRUE(reports_.empty());
}

TEST_F(HubProcessTest, ChildGetsTheLaunchContractAndNothingOfTheLaunchersState) {
    // The launcher ignores and blocks SIGTERM, and a library may leak a descriptor.
    struct sigaction oldTerm {
    }, oldInt{}, ignore{};
    ignore.sa_handler = SIG_IGN;
    // These dispositions and the mask below are inherited across fork and exec unless the launch
    // resets them, which is what this test checks.
    sigaction(SIGTERM, &ignore, &oldTerm);
    sigaction(SIGINT, &ignore, &oldInt);
    sigset_t block, oldMask;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &block, &oldMask);
    int leaked = ::open("/dev/null", O_RDONLY); // no O_CLOEXEC on purpose

    fs::path hubLog = Paths::logsDir() / "hub.log";
    // Existing text checks that the hub log is appended to, not truncated (see the prefix check
    // below).
    writeFile(hubLog, "earlier run\n");
    LogMark log;
    pid_t lan = startReady(41051, false, true);
    // All of these are read from /proc while the child is still alive, before stop.
    std::set<int> fds = openFds(lan);
    unsigned long long ignored = signalField(lan, "SigIgn");
    unsigned long long blocked = signalField(lan, "SigBlk");
    std::string fd0 = fs::read_symlink("/proc/" + std::to_string(lan) + "/fd/0").string();
    std::string fd1 = fs::read_symlink("/proc/" + std::to_string(lan) + "/fd/1").string();
    std::string fd2 = fs::read_symlink("/proc/" + std::to_string(lan) + "/fd/2").string();
    // Stops before restoring this process's state, so the launch really happened under the altered
    // state.
    hub_.stop();

    ::close(leaked);
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    sigaction(SIGINT, &oldInt, nullptr);

    // Only stdin, stdout and stderr are open, so the descriptor opened without O_CLOEXEC did not
    // reach the child.
    EXPECT_EQ(fds, (std::set<int>{0, 1, 2}));
    EXPECT_FALSE(inSignalSet(ignored, SIGTERM));
    EXPECT_FALSE(inSignalSet(ignored, SIGINT));
    EXPECT_EQ(blocked, 0u);
    // stdin comes from /dev/null, and stdout and stderr both go to logs/hub.log.
    EXPECT_EQ(fd0, "/dev/null");
    EXPECT_EQ(fd1, hubLog.string());
    EXPECT_EQ(fd2, hubLog.string());
    std::string hubText = readFile(hubLog);
    // rfind(x, 0) == 0 is a starts-with check: the old line comes first, then the script's own
    // output.
    EXPECT_EQ(hubText.rfind("earlier run\nserve.py up on 41051\n", 0), 0u) << hubText;

    json r = report(lan);
    // LAN allowed and not demo gives "--lan-if-pin" in place of a host argument.
    EXPECT_EQ(r["argv"], json({"-m", "oarly.serve", "--lan-if-pin", "--port", "41051"}));
    EXPECT_EQ(r["cwd"], bundle_->resources().string());
    const json& env = r["env"];
    // The launcher's PYTHONHOME and OARLY_* variables are dropped, and the demo-only variables are
    // absent in a normal launch.
    for (const char* name :
         {"PYTHONHOME", "OARLY_APP_TEST", "OARLY_X", "OARLY_SIM_ODD", "OARLY_BACKUPS"}) {
        EXPECT_FALSE(env.contains(name)) << name;
    }
    EXPECT_EQ(env["PYTHONPATH"], bundle_->sitePackages().string());
    EXPECT_EQ(env["PYTHONNOUSERSITE"], "1");
    EXPECT_EQ(env["PYTHONUNBUFFERED"], "1");
    EXPECT_EQ(env["OARLY_DATA"], Paths::dataDir(false).string());
    EXPECT_EQ(env["OARLY_DASHBOARD"], bundle_->resources().string() + "/dashboard");
    EXPECT_EQ(env["OARLY_BLE"], ""); // this process is in test mode
    EXPECT_EQ(env["OARLY_SIM"], "0");
    EXPECT_EQ(env["HOME"], Paths::home());

    // Demo stays on the loopback address even with LAN access allowed.
    pid_t demo = startReady(41052, true, true);
    hub_.stop();
    json d = report(demo);
    EXPECT_EQ(d["argv"], json({"-m", "oarly.serve", "--host", "127.0.0.1", "--port", "41052"}));
    EXPECT_EQ(d["env"]["OARLY_DATA"], Paths::dataDir(true).string());
    EXPECT_EQ(d["env"]["OARLY_SIM"], "8");
    // Starting in demo mode creates the demo data folder.
    EXPECT_TRUE(fs::is_directory(Paths::dataDir(true)));

    std::string added = log.added();
    // The start log line carries the listening mode after the port: "lan-if-pin", "demo", or
    // nothing.
    EXPECT_EQ(occurrences(added, " hub pid " + std::to_string(lan) + " port 41051 lan-if-pin\n"),
              1);
    EXPECT_EQ(occurrences(added, " hub pid " + std::to_string(demo) + " port 41052 demo\n"), 1);
}

TEST_F(HubProcessTest, FailedStartChangesNothing) {
    pid_t running = startReady(41061);
    try {
        // A second start while a hub runs throws alreadyRunning and leaves the first hub and its
        // pid file untouched.
        hub_.start(41062, false, false);
        ADD_FAILURE() << "second start did not throw";
    } catch (const HubProcess::Failure& e) {
        EXPECT_EQ(e.error(), HubProcess::Error::alreadyRunning);
        EXPECT_STREQ(e.what(), "alreadyRunning");
    }
    EXPECT_TRUE(hub_.isRunning());
    EXPECT_EQ(pidInFile(), running);
    hub_.stop();

    ScratchDir empty("oarly-no-interpreter");
    // A bundle root with no interpreter makes start throw ENOENT naming Paths::python(), without
    // marking a hub running, writing a pid file or logging anything.
    Paths::overrideBundleRoot(empty.path());
    LogMark log;
    try {
        hub_.start(41063, false, false);
        ADD_FAILURE() << "start without an interpreter did not throw";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
        EXPECT_NE(std::string(e.what()).find(Paths::python().string()), std::string::npos);
    }
    EXPECT_FALSE(hub_.isRunning());
    EXPECT_FALSE(fs::exists(Paths::pidFile()));
    EXPECT_EQ(log.added(), "");
}

TEST_F(HubProcessTest, ExitReportOfAHubProcessThatIsGoneStaysQuiet) {
    mode(41071, "exit 4 0.3");
    bool called = false;
    {
        // This HubProcess is destroyed while its child is still up, since the child exits only
        // after 0.3 s.
        HubProcess shortLived;
        shortLived.onExit = [&](int32_t) { called = true; };
        shortLived.start(41071, false, false);
    }
    // The pid file still names the child, which outlives its HubProcess.
    pid_t pid = pidInFile();
    ASSERT_TRUE(pumpUntil([&] { return !processExists(pid); }, 10));
    pumpFor(0.3);
    // The exit that follows must not call the onExit of a HubProcess that no longer exists.
    EXPECT_FALSE(called);
}

// The built bundle's stand-in hub accepts the launch contract: it listens on the port it was
// given and leaves promptly on SIGTERM.
TEST_F(HubProcessTest, StandInHubListensAndStopsOnSigterm) {
    // The real built bundle is used here, so the hub is the bundle's own module rather than the
    // serve script.
    Paths::overrideBundleRoot(builtBundle());
    const int port = freePort();
    LogMark log;
    hub_.start(port, false, false);
    const pid_t pid = pidInFile();
    // Done once the port can no longer be bound (the hub is listening) or the hub has ended; 30 s
    // allows for a slow start-up.
    EXPECT_TRUE(pumpUntil([&] { return !canBind(port) || !hub_.isRunning(); }, 30))
        << readFile(Paths::logsDir() / "hub.log");
    // Tells a hub that is listening apart from one that exited early.
    EXPECT_TRUE(hub_.isRunning());
    hub_.stop();
    EXPECT_FALSE(processExists(pid));
    EXPECT_EQ(occurrences(log.added(), "still running"), 0) << log.added();
    // Once stopped, the hub has released the port.
    EXPECT_TRUE(canBind(port));
    pumpFor(0.3);
    EXPECT_TRUE(reports_.empty());
}

TEST(HubLaunchArguments, ListeningArgumentsAndOrder) {
    // "--lan-if-pin" is used only for LAN without demo; every other combination listens on the
    // loopback address.
    EXPECT_EQ(hubHostArgs(true, false), (std::vector<std::string>{"--lan-if-pin"}));
    for (auto [lan, demo] : {std::pair{false, false}, {false, true}, {true, true}}) {
        EXPECT_EQ(hubHostArgs(lan, demo), (std::vector<std::string>{"--host", "127.0.0.1"}));
    }
    // The order is module, then host arguments, then port.
    EXPECT_EQ(hubArguments(8200, false, true),
              (std::vector<std::string>{"-m", "oarly.serve", "--lan-if-pin", "--port", "8200"}));
}

TEST(HubEnvironment, PythonBaseDropsOarlyAndPythonVariables) {
    ProcessEnvironment launcher{
        {"PYTHONHOME", "/x"}, {"PYTHONPATH", "/old"}, {"OARLY_APP_TEST", "1"}, {"OARLY_X", "y"},
        {"HOME", "/h"},       {"PATH", "/bin"},       {"MY_PYTHON", "kept"}};
    ProcessEnvironment expected{{"HOME", "/h"},
                                {"PATH", "/bin"},
                                {"MY_PYTHON", "kept"},
                                {"PYTHONPATH", "/b/site-packages"},
                                {"PYTHONNOUSERSITE", "1"},
                                {"PYTHONDONTWRITEBYTECODE", "1"},
                                {"PYTHONUNBUFFERED", "1"}};
    // The trailing slash of the site-packages path is dropped in PYTHONPATH, and MY_PYTHON shows
    // that a name merely containing PYTHON is kept.
    EXPECT_EQ(pythonEnvironmentFrom(launcher, "/b/site-packages/"), expected);
}

TEST(HubEnvironment, NormalTestModeAndDemoColumns) {
    const std::string data = Paths::dataDir(false).string();
    const std::string demoData = Paths::dataDir(true).string();
    const std::string dashboard = Paths::dashboard().string();
    struct Case {
        bool testMode, demo;
        ProcessEnvironment hub;
    } cases[] = {
        {false,
         false,
         {{"OARLY_DATA", data}, {"OARLY_BLE", "scan"}, {"OARLY_USB", "scan"}, {"OARLY_SIM", "0"}}},
        {true,
         false,
         {{"OARLY_DATA", data}, {"OARLY_BLE", ""}, {"OARLY_USB", ""}, {"OARLY_SIM", "0"}}},
        {false,
         true,
         {{"OARLY_DATA", demoData},
          {"OARLY_BLE", ""},
          {"OARLY_USB", ""},
          {"OARLY_SIM", "8"},
          {"OARLY_SIM_ODD", "3,6"},
          {"OARLY_BACKUPS", "0"}}},
        {true,
         true,
         {{"OARLY_DATA", demoData},
          {"OARLY_BLE", ""},
          {"OARLY_USB", ""},
          {"OARLY_SIM", "8"},
          {"OARLY_SIM_ODD", "3,6"},
          {"OARLY_BACKUPS", "0"}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.testMode) + std::to_string(c.demo));
        ProcessEnvironment expected = c.hub;
        // Every case also has PATH passed through and gets the dashboard path and the log level.
        expected["PATH"] = "/bin";
        expected["OARLY_DASHBOARD"] = dashboard;
        expected["OARLY_LOG"] = "info";
        EXPECT_EQ(hubEnvironment({{"PATH", "/bin"}}, c.testMode, c.demo), expected);
    }
}

// A pid file is removed only when its whole text parses to the given id; text that fails to parse
// never matches.
TEST(PidFile, RemovedOnlyWhileItNamesTheStoppedChild) {
    struct Case {
        const char* text;
        int32_t id;
        bool removed;
    } cases[] = {
        {"4242\n", 4242, true},
        {" +4242 \r\n", 4242, true},
        {"4243\n", 4242, false},
        {"12ab\n", 12, false},
        {"", 0, false},
        {"-7\n", -7, true},
        {"4294971538\n", 4242, false}, // 2^32 + 4242 overflows
        {"--4242\n", 4242, false},
        {"42 42\n", 4242, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        writeFile(Paths::pidFile(), c.text);
        // Called as a static with just the id, as a stop does for the child it ended.
        HubProcess::removePidFile(c.id);
        EXPECT_EQ(!fs::exists(Paths::pidFile()), c.removed);
    }
    std::error_code ec;
    fs::remove(Paths::pidFile(), ec);
    HubProcess::removePidFile(1); // no file: nothing to do, nothing thrown
}

TEST(PidFile, ParsesOnlyDecimal32BitIds) {
    // Accepts exactly the int32 range: 2147483647 and -2147483648 parse, 2147483648 does not, and
    // hex is not read.
    EXPECT_EQ(parsePidFileText("2147483647\n"), 2147483647);
    EXPECT_EQ(parsePidFileText("-2147483648"), INT32_MIN);
    EXPECT_EQ(parsePidFileText("2147483648"), std::nullopt);
    EXPECT_EQ(parsePidFileText("+"), std::nullopt);
    EXPECT_EQ(parsePidFileText(" \n\t "), std::nullopt);
    EXPECT_EQ(parsePidFileText("0x10"), std::nullopt);
}

// Not a test of its own: HubDiesWithItsLauncher runs this executable with only this test, as a
// launcher that starts a hub and then waits to be killed.
TEST_F(HubProcessTest, LauncherStandIn) {
    // Set only by HubDiesWithItsLauncher when it runs this executable as its child.
    const char* out = std::getenv("OARLY_TEST_HUB_PID_OUT");
    if (out == nullptr) {
        GTEST_SKIP() << "runs only as the child of HubDiesWithItsLauncher";
    }
    const pid_t pid = startReady(freePort());
    // What to remove afterwards: this process never gets to clean up.
    writeFile(std::string(out) + ".tmp",
              std::to_string(pid) + "\n" + Paths::home() + "\n" + scratch_->path().string() + "\n");
    // The parent polls for this name, so the rename ensures it never reads a half-written file.
    fs::rename(std::string(out) + ".tmp", out);
    // Waits until the parent kills this process; the test never returns on its own.
    for (;;) {
        ::pause();
    }
}

TEST_F(HubProcessTest, HubDiesWithItsLauncher) {
    ScratchDir dir("oarly-hub-parent");
    const fs::path out = dir.path() / "hub-pid";
    ChildProcess::Launch how;
    // Re-runs this same test binary, filtered down to LauncherStandIn.
    how.executable = fs::read_symlink("/proc/self/exe");
    how.arguments = {"--gtest_filter=HubProcessTest.LauncherStandIn"};
    how.environment = HubProcess::pythonEnvironment();
    // The child has no display, so Qt is given the offscreen platform.
    how.environment["QT_QPA_PLATFORM"] = "offscreen";
    how.environment["OARLY_TEST_HUB_PID_OUT"] = out.string();
    // The orphaned hub comes to us instead of to init, so its way of ending can be read.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    auto launcher = ChildProcess::launch(how);
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(out); }, 30));
    std::istringstream lines(readFile(out));
    std::string hubId, itsHome, itsBundles;
    std::getline(lines, hubId);
    std::getline(lines, itsHome);
    std::getline(lines, itsBundles);
    const pid_t hub = std::stoi(hubId);
    ASSERT_TRUE(processExists(hub));

    // SIGKILL gives the launcher no chance to stop its hub itself.
    launcher->signal(SIGKILL);
    siginfo_t info{};
    EXPECT_TRUE(pumpUntil(
        [&] {
            info = {};
            // With WNOHANG, waitid returns 0 and leaves si_pid at 0 while the hub has not yet
            // ended, so si_pid == hub marks a real exit.
            return ::waitid(P_PID, static_cast<id_t>(hub), &info, WEXITED | WNOHANG) == 0 &&
                   info.si_pid == hub;
        },
        10));
    // The hub was killed by SIGTERM: it neither exited by itself nor got SIGKILL.
    EXPECT_EQ(info.si_code, CLD_KILLED);
    EXPECT_EQ(info.si_status, SIGTERM);
    // If the hub never ended, it is killed and reaped here, since this process is its reaper.
    if (info.si_pid != hub) {
        ::kill(hub, SIGKILL);
        ::waitpid(hub, nullptr, 0);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    launcher->waitUntilExit();
    std::error_code ec;
    // The killed launcher could not remove its own home and bundle folders, so they are removed
    // here from the paths it wrote.
    fs::remove_all(itsHome, ec);
    fs::remove_all(itsBundles, ec);
}
