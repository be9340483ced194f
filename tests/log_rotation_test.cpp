/*
 * Tests for log generation names, rotateLogs, and LauncherLog's whole lines under threads, UTC
 * millisecond stamps and stderr fallback. Every test shares one scratch HOME, set through setenv
 * before any test runs. Paths::logsDir() therefore points inside it.
 */
#include "core/launcher_log.h"
#include "core/paths.h"
#include "support/scratch_home.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

using namespace testsupport;

namespace {
// Paths::home() is read once per process, so the whole binary shares one scratch HOME.
ScratchDir& scratchHome() {
    static ScratchDir home("oarly-logtest");
    return home;
}
// Runs at static initialization, so HOME points at the scratch folder before the first Paths call.
const bool homeSet = [] { return setenv("HOME", scratchHome().path().c_str(), 1) == 0; }();

std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        // Each entry becomes "name=contents", so a set comparison checks both where a file went
        // and what it holds.
        out.insert(e.path().filename().string() + "=" + readFile(e.path()));
    }
    return out;
}
} // namespace

TEST(LogGenerationName, SplitsAtTheLastDot) {
    // The number goes in before the last dot, or is appended when the name has no dot.
    EXPECT_EQ(logGenerationName("hub.log", 1), "hub.1.log");
    EXPECT_EQ(logGenerationName("launcher.log", 12), "launcher.12.log");
    EXPECT_EQ(logGenerationName("hub", 2), "hub.2");
    EXPECT_EQ(logGenerationName("a.b.txt", 3), "a.b.3.txt");
}

TEST(RotateLogs, Cases) {
    struct Case {
        const char* what;
        std::string name;
        int keep;
        std::map<std::string, std::string> before;
        std::set<std::string> after;
    };
    // With keep k, generation k-1 is deleted, each lower one moves up by one, and the live file
    // becomes .1. For keep 3: hub.2.log goes, hub.1.log becomes hub.2.log, hub.log becomes
    // hub.1.log. Keep 1 only deletes the live file and leaves hub.1.log alone. Keep 0 or less
    // changes nothing.
    const std::vector<Case> cases = {
        {"keep 3 shifts every generation",
         "hub.log",
         3,
         {{"hub.log", "c"}, {"hub.1.log", "b"}, {"hub.2.log", "a"}},
         {"hub.1.log=c", "hub.2.log=b"}},
        {"a gap closes: the oldest slot goes, name becomes 1",
         "hub.log",
         3,
         {{"hub.log", "c"}, {"hub.2.log", "a"}},
         {"hub.1.log=c"}},
        {"keep 1 only deletes the file",
         "hub.log",
         1,
         {{"hub.log", "c"}, {"hub.1.log", "b"}},
         {"hub.1.log=b"}},
        {"keep 0 does nothing", "hub.log", 0, {{"hub.log", "c"}}, {"hub.log=c"}},
        {"keep -1 does nothing", "hub.log", -1, {{"hub.log", "c"}}, {"hub.log=c"}},
        {"a name without a dot", "hub", 3, {{"hub", "c"}, {"hub.1", "b"}}, {"hub.1=c", "hub.2=b"}},
        {"nothing there yet", "hub.log", 3, {}, {}},
        {"keep 4 keeps three generations",
         "x.log",
         4,
         {{"x.log", "d"}, {"x.1.log", "c"}, {"x.2.log", "b"}, {"x.3.log", "a"}},
         {"x.1.log=d", "x.2.log=c", "x.3.log=b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        for (const auto& [name, text] : c.before) {
            writeFile(dir.path() / name, text);
        }
        rotateLogs(dir.path(), c.name, c.keep);
        EXPECT_EQ(listing(dir.path()), c.after);
    }
}

TEST(RotateLogs, ThrowsTheFirstFailingStep) {
    ScratchDir dir;
    // A folder in the oldest slot cannot be removed as a file: the rotation stops there.
    fs::create_directories(dir.path() / "hub.2.log" / "inside");
    writeFile(dir.path() / "hub.log", "c");
    // The oldest slot is handled first, so the throw happens before hub.log is moved.
    EXPECT_THROW(rotateLogs(dir.path(), "hub.log", 3), fs::filesystem_error);
    EXPECT_TRUE(fs::exists(dir.path() / "hub.log"));
}

TEST(LauncherLog, LinesFromManyThreadsStayWhole) {
    fs::remove_all(Paths::logsDir());
    constexpr int threads = 8;
    constexpr int perThread = 200;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([t] {
            for (int i = 0; i < perThread; ++i) {
                // 8 threads write 200 lines each. Every line carries 200 copies of its own
                // thread's letter, so any interleaving breaks the match below.
                LauncherLog::write("thread " + std::to_string(t) + " line " + std::to_string(i) +
                                   " " + std::string(200, static_cast<char>('a' + t)));
            }
        });
    }
    for (auto& th : pool) {
        th.join();
    }
    std::istringstream in(readFile(Paths::logsDir() / "launcher.log"));
    std::string line;
    int count = 0;
    const std::regex shape(
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z thread (\d) line (\d+) ([a-z]+))");
    while (std::getline(in, line)) {
        ++count;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        // The letter run must belong to the thread named in the same line.
        ASSERT_EQ(m[3].str(), std::string(200, static_cast<char>('a' + std::stoi(m[1].str()))));
    }
    // Exactly 1600 lines: none lost and none split.
    EXPECT_EQ(count, threads * perThread);
}

TEST(LauncherLog, StampHasUtcMilliseconds) {
    using namespace std::chrono;
    system_clock::time_point t{milliseconds(1772388245123)};
    // The expected text keeps the milliseconds as ".123" and ends in "Z" for UTC.
    EXPECT_EQ(LauncherLog::stamp(t), "2026-03-01T18:04:05.123Z");
}

TEST(LauncherLog, UnwritableLogsFolderStillReachesStandardError) {
    fs::remove_all(Paths::logsDir());
    // A file where the folder should be: the folder cannot be made, the write must not fail.
    writeFile(Paths::logsDir(), "not a folder");
    testing::internal::CaptureStderr();
    LauncherLog::write("still here");
    std::string err = testing::internal::GetCapturedStderr();
    // The blocking file is removed so later tests can create the logs folder again.
    fs::remove(Paths::logsDir());
    EXPECT_NE(err.find(" still here\n"), std::string::npos);
}
