/*
 * Checks how a hub left behind by an earlier launcher is recognised and stopped. isOurHub matches
 * a pid against a bundle folder. HubProcess::stopOrphan reads the pid file, searches for further
 * hubs on this home's data folders, and sends SIGTERM, then SIGKILL, only to processes judged to
 * be this bundle's. Children starts the bundle's interpreter as a fake hub that writes a ready
 * file and sleeps, optionally ignoring SIGTERM. The suite builds the bundles and a symlink to
 * X.app once; each test points the bundle root at X.app and deletes the pid file, and LogMark
 * captures the log lines added by a call.
 */
#include "core/paths.h"
#include "hub/hub_process.h"
#include "hub/orphan.h"
#include "platform/child_process.h"
#include "support/hub_fixture.h"

#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace testsupport;

namespace {
// Registered during static initialization so the scratch home exists before any test. Google Test
// takes ownership of the environment.
auto* const home = testing::AddGlobalTestEnvironment(new ScratchHomeEnvironment());

// Programs that the tests name in the pid file; all killed at the end of each test.
class Children {
  public:
    // SIGKILL to every child this object started, whether or not a test already stopped it, so
    // nothing outlives its test.
    ~Children() {
        for (auto& c : kids_) {
            c->signal(SIGKILL);
        }
    }
    // The bundle's interpreter, waiting (optionally with SIGTERM ignored) once it is ready.
    std::shared_ptr<ChildProcess> python(const ScratchBundle& bundle, bool ignoreTerm = false,
                                         std::map<std::string, std::string> env = {}) {
        // A counter shared by all calls gives each child its own ready file, even when two
        // children use the same bundle.
        static int next = 0;
        fs::path ready = bundle.root().parent_path() / ("ready-" + std::to_string(next++));
        std::string code = "import signal, sys, time\n";
        if (ignoreTerm) {
            code += "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n";
        }
        code += "open(sys.argv[1], 'w').close()\nwhile True: time.sleep(1)\n";
        // With -c, sys.argv[1] is the ready path, so the script creates that file only after any
        // SIGTERM handler is installed.
        auto child = launch(bundle.python(), {"-c", code, ready.string()}, std::move(env));
        // Waiting for the file means a signal sent by the test cannot arrive before the handler is
        // in place.
        EXPECT_TRUE(pumpUntil([&] { return fs::exists(ready); }, 10));
        return child;
    }
    std::shared_ptr<ChildProcess> launch(const fs::path& exe, std::vector<std::string> args,
                                         std::map<std::string, std::string> env = {}) {
        ChildProcess::Launch how;
        how.executable = exe;
        how.arguments = std::move(args);
        how.environment = std::move(env);
        // The standard library is the built bundle's: it must not gain byte code from here.
        how.environment.emplace("PYTHONDONTWRITEBYTECODE", "1");
        kids_.push_back(ChildProcess::launch(how));
        return kids_.back();
    }

  private:
    std::vector<std::shared_ptr<ChildProcess>> kids_;
};

class OrphanTest : public testing::Test {
  protected:
    // Building four bundles is slow, so it is done once per suite. The raw pointers live in
    // statics and are deleted in TearDownTestSuite.
    static void SetUpTestSuite() {
        scratch_ = new ScratchDir("oarly-orphan-bundles");
        for (const char* name : {"X.app", "X.app2", "Y.app", "Z.app"}) {
            bundles_[name] = new ScratchBundle(scratch_->path(), name);
        }
        fs::create_directory_symlink(bundle("X.app").root(), scratch_->path() / "Link.app");
    }
    static void TearDownTestSuite() {
        for (auto& [name, b] : bundles_) {
            delete b;
        }
        bundles_.clear();
        delete scratch_;
    }
    void SetUp() override {
        Paths::overrideBundleRoot(bundle("X.app").root());
        std::error_code ec;
        fs::remove(Paths::pidFile(), ec);
    }

    // at() throws for a name that was never created instead of inserting a null entry.
    static const ScratchBundle& bundle(const std::string& name) { return *bundles_.at(name); }
    static std::string pathOf(const std::string& name) {
        return (scratch_->path() / name).string();
    }

    static ScratchDir* scratch_;
    static std::map<std::string, ScratchBundle*> bundles_;
};

ScratchDir* OrphanTest::scratch_ = nullptr;
std::map<std::string, ScratchBundle*> OrphanTest::bundles_;
} // namespace

TEST_F(OrphanTest, IsOurHubComparesResolvedExecutableWithTheBundleFolder) {
    Children kids;
    pid_t x = kids.python(bundle("X.app"))->pid();
    pid_t x2 = kids.python(bundle("X.app2"))->pid();
    pid_t other = kids.launch("/bin/sleep", {"30"})->pid();
    // Waiting for /bin/true to exit leaves a pid that names no live child.
    auto gone = kids.launch("/bin/true", {});
    gone->waitUntilExit();

    // An interpreter whose file was replaced still runs the bundle's program.
    ScratchBundle doomed(scratch_->path(), "Doomed.app");
    pid_t deleted = kids.python(doomed)->pid();
    // The interpreter file is deleted while the process runs. The case below expects it still to
    // count as a hub of the bundle.
    fs::remove(doomed.python());

    const std::string xApp = pathOf("X.app");
    struct Case {
        const char* name;
        pid_t pid;
        std::string bundlePath;
        bool ours;
    } cases[] = {
        {"our hub", x, xApp, true},
        {"bundle path ending in /", x, xApp + "/", true},
        {"bundle path through a symlink", x, pathOf("Link.app"), true},
        {"X.app2 is not under X.app", x2, xApp, false},
        {"X.app2 against its own bundle", x2, pathOf("X.app2"), true},
        {"another program", other, xApp, false},
        {"a gone process", gone->pid(), xApp, false},
        {"deleted interpreter", deleted, doomed.root().string(), true},
        {"zero", 0, xApp, false},
        {"negative", -1, xApp, false},
        {"empty bundle path", x, "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isOurHub(c.pid, c.bundlePath), c.ours) << c.name;
    }
}

TEST_F(OrphanTest, StopOrphanStopsOnlyAHubOfThisBundle) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<ChildProcess>(Children&)> start; // may give none
        std::string pidText;                                           // when nothing starts
        std::string bundlePath;
        bool stopped;
    };
    const std::string xApp = pathOf("X.app");
    std::vector<Case> cases = {
        {"our hub running", [](Children& k) { return k.python(bundle("X.app")); }, "", xApp, true},
        {"our hub through a bundle path with /",
         [](Children& k) { return k.python(bundle("X.app")); }, "", xApp + "/", true},
        {"a reused id of another program",
         [](Children& k) { return k.launch("/bin/sleep", {"30"}); }, "", xApp, false},
        {"a hub of a second copy of the bundle",
         [](Children& k) { return k.python(bundle("Y.app")); }, "", xApp, false},
        {"a hub under X.app2", [](Children& k) { return k.python(bundle("X.app2")); }, "", xApp,
         false},
        {"the launcher itself", nullptr, std::to_string(::getpid()), xApp, false},
        {"zero", nullptr, "0", xApp, false},
        {"a negative id", nullptr, "-12", xApp, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Children kids;
        // Cases without a start function write pidText directly, such as this process's own pid, 0
        // or -12.
        auto child = c.start ? c.start(kids) : nullptr;
        std::string id = child ? std::to_string(child->pid()) : c.pidText;
        writeFile(Paths::pidFile(), id + "\n");
        LogMark log;
        HubProcess::stopOrphan(c.bundlePath);
        std::string added = log.added();
        if (c.stopped) {
            // A hub of this bundle gets exactly one "stopping it" line and no "still running"
            // line, because it exits on SIGTERM within the wait.
            EXPECT_EQ(occurrences(added, " orphan hub pid " + id + "; stopping it\n"), 1) << added;
            EXPECT_EQ(occurrences(added, "still running"), 0) << added;
            // Our hub obeys SIGTERM: the reaper has the status of a SIGTERM death.
            ASSERT_TRUE(pumpUntil([&] { return !child->isRunning(); }, 5));
            EXPECT_EQ(child->terminationStatus(), SIGTERM);
        } else {
            EXPECT_EQ(occurrences(added, " stale hub.pid " + id + "; nothing to stop\n"), 1)
                << added;
            // Any other pid gives exactly one log line, and the named process receives no signal.
            EXPECT_EQ(occurrences(added, "\n"), 1) << added;
            if (child) {
                EXPECT_TRUE(child->isRunning()) << "no signal may reach it";
            }
        }
        // In every case the pid file is removed afterwards.
        EXPECT_FALSE(fs::exists(Paths::pidFile()));
    }
}

TEST_F(OrphanTest, GoneProcessIsOnlyCleared) {
    Children kids;
    auto gone = kids.launch("/bin/true", {});
    gone->waitUntilExit();
    std::string id = std::to_string(gone->pid());
    writeFile(Paths::pidFile(), id + "\n");
    LogMark log;
    HubProcess::stopOrphan(pathOf("X.app"));
    EXPECT_EQ(occurrences(log.added(), " stale hub.pid " + id + "; nothing to stop\n"), 1);
    EXPECT_FALSE(fs::exists(Paths::pidFile()));
}

TEST_F(OrphanTest, HubIgnoringSigtermIsKilledAfterTheTimeOut) {
    Children kids;
    auto hub = kids.python(bundle("X.app"), true);
    std::string id = std::to_string(hub->pid());
    writeFile(Paths::pidFile(), id + "\n");
    LogMark log;
    // The hub ignores SIGTERM, so after 5 s it gets SIGKILL, and the reaper reports a SIGKILL
    // death.
    HubProcess::stopOrphan(pathOf("X.app")); // the default 5 s
    std::string added = log.added();
    EXPECT_EQ(occurrences(added, " orphan hub pid " + id + "; stopping it\n"), 1) << added;
    EXPECT_EQ(occurrences(added, " orphan hub pid " + id + " still running after 5 s; SIGKILL\n"),
              1)
        << added;
    ASSERT_TRUE(pumpUntil([&] { return !hub->isRunning(); }, 5));
    EXPECT_EQ(hub->terminationStatus(), SIGKILL);
    EXPECT_FALSE(fs::exists(Paths::pidFile()));
}

TEST_F(OrphanTest, MalformedOrEmptyPidFileIsLeftAloneAndUnlogged) {
    Children kids;
    auto hub = kids.python(bundle("X.app"));
    // "<pid>ab" would name our hub if the parser stopped at the first non-digit.
    for (std::string text : {std::string("12ab\n"), std::to_string(hub->pid()) + "ab\n",
                             std::string(" \n"), std::string("99999999999\n")}) {
        SCOPED_TRACE(text);
        writeFile(Paths::pidFile(), text);
        LogMark log;
        HubProcess::stopOrphan(pathOf("X.app"));
        EXPECT_EQ(log.added(), "");
        EXPECT_EQ(readFile(Paths::pidFile()), text);
    }
    EXPECT_TRUE(hub->isRunning());
    std::error_code ec;
    fs::remove(Paths::pidFile(), ec);
    LogMark log;
    // A missing pid file is no error and adds no log line.
    HubProcess::stopOrphan(pathOf("X.app")); // no file at all
    EXPECT_EQ(log.added(), "");
}

// A launcher that died before writing the pid file leaves hubs that only a search can find.
TEST_F(OrphanTest, HubsOfThisHomeNoPidFileNamesAreStoppedToo) {
    // Hubs are found by the OARLY_DATA in their environment: both the normal and the demo data
    // folder count, but only for interpreters of X.app itself.
    const std::string data = Paths::dataDir(false).string();
    struct Case {
        const char* name;
        const char* bundle;
        std::string dataFolder;
        bool ignoreTerm;
        bool stopped;
    } cases[] = {
        {"our hub on the data folder", "X.app", data, false, true},
        {"a second one on the data folder", "X.app", data, false, true},
        {"our demo hub", "X.app", Paths::dataDir(true).string(), false, true},
        {"a hub ignoring SIGTERM", "X.app", data, true, true},
        {"a hub of another home", "X.app", scratch_->path() / "elsewhere", false, false},
        {"a hub of another bundle on our data", "Y.app", data, false, false},
        {"a hub under X.app2 on our data", "X.app2", data, false, false},
    };
    Children kids;
    std::vector<std::shared_ptr<ChildProcess>> started;
    for (const auto& c : cases) {
        started.push_back(
            kids.python(bundle(c.bundle), c.ignoreTerm, {{"OARLY_DATA", c.dataFolder}}));
    }
    // A program that is not the bundle's interpreter but has our OARLY_DATA must survive.
    auto sleeper = kids.launch("/bin/sleep", {"30"}, {{"OARLY_DATA", data}});
    // The pid file names one of them: it is stopped once and logged once.
    const std::string named = std::to_string(started[0]->pid());
    // The pid file names the first hub, which the search also finds. The test expects one
    // "stopping it" line for it and no "stale" line.
    writeFile(Paths::pidFile(), named + "\n");

    LogMark log;
    HubProcess::stopOrphan(pathOf("X.app"));
    const std::string added = log.added();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto& child = started[i];
        const std::string id = std::to_string(child->pid());
        EXPECT_EQ(occurrences(added, " orphan hub pid " + id + "; stopping it\n"),
                  cases[i].stopped ? 1 : 0)
            << added;
        EXPECT_EQ(
            occurrences(added, " orphan hub pid " + id + " still running after 5 s; SIGKILL\n"),
            cases[i].ignoreTerm ? 1 : 0)
            << added;
        if (cases[i].stopped) {
            ASSERT_TRUE(pumpUntil([&] { return !child->isRunning(); }, 5));
            // Hubs that ignore SIGTERM are killed after the 5 s wait, and the others die by
            // SIGTERM.
            EXPECT_EQ(child->terminationStatus(), cases[i].ignoreTerm ? SIGKILL : SIGTERM);
        } else {
            EXPECT_TRUE(child->isRunning());
        }
    }
    EXPECT_TRUE(sleeper->isRunning());
    EXPECT_EQ(occurrences(added, "stale"), 0) << added;
    EXPECT_FALSE(fs::exists(Paths::pidFile()));
}
