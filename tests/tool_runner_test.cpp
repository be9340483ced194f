/*
 * Tests HubProcess::runPython against a scratch bundle holding small Python tool modules, plus
 * utf8Repaired on its own. The bundle is written once per suite, and SetUp points Paths at it
 * before every test. The global environment adds PYTHONHOME and OARLY_SECRET to the test process,
 * and the report test proves neither reaches the tool.
 */
#include "core/paths.h"
#include "hub/hub_process.h"
#include "hub/tool_runner.h"
#include "support/hub_fixture.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {
// PYTHONHOME would stop the interpreter from starting at all if it reached the tool.
auto* const home = testing::AddGlobalTestEnvironment(new ScratchHomeEnvironment(
    {{"PYTHONHOME", "/nonexistent-python-home"}, {"OARLY_SECRET", "launcher only"}}));

// Writes N bytes to stderr, then N to stdout: the order that deadlocks a reader that drains
// stdout first and stderr only afterwards.
const char* const floodTool = R"PY(
import sys
n = int(sys.argv[1])
sys.stderr.write("e" * (n - 1) + "E")
sys.stderr.flush()
sys.stdout.write("o" * (n - 1) + "O")
)PY";

// Prints the working folder, the arguments joined by spaces, the sorted names of OARLY_ and PYTHON
// variables, and any open descriptors from 3 to 255.
const char* const reportTool = R"PY(
import os, sys
leaked = [fd for fd in range(3, 256) if os.path.exists("/proc/self/fd/%d" % fd)]
print(os.getcwd())
print(" ".join(sys.argv[1:]))
print(sorted(k for k in os.environ if k.startswith(("OARLY_", "PYTHON"))))
print(leaked)
)PY";

class ToolRunnerTest : public testing::Test {
  protected:
    // The tool modules are written once for the whole suite. Teardown deletes the bundle before
    // the scratch folder that contains it.
    static void SetUpTestSuite() {
        scratch_ = new ScratchDir("oarly-tool-bundle");
        bundle_ = new ScratchBundle(scratch_->path(), "X.app");
        bundle_->writeModule("oarly/tools/__init__.py", "");
        bundle_->writeModule("oarly/tools/flood.py", floodTool);
        bundle_->writeModule("oarly/tools/report.py", reportTool);
    }
    static void TearDownTestSuite() {
        delete bundle_;
        delete scratch_;
    }
    // Some tests point the bundle root elsewhere, so each test resets it here; otherwise a later
    // test would inherit that root.
    void SetUp() override { Paths::overrideBundleRoot(bundle_->root()); }

    static ScratchDir* scratch_;
    static ScratchBundle* bundle_;
};

ScratchDir* ToolRunnerTest::scratch_ = nullptr;
ScratchBundle* ToolRunnerTest::bundle_ = nullptr;
} // namespace

TEST_F(ToolRunnerTest, ToolFloodingStderrThenStdoutFinishesWithBothStreamsWhole) {
    // Four MiB per stream, far more than a pipe buffer holds, so a reader that drains one stream
    // at a time would block.
    const size_t n = 4 * 1024 * 1024;
    PythonResult r = HubProcess::runPython({"-m", "oarly.tools.flood", std::to_string(n)});
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.err.size(), n);
    ASSERT_EQ(r.out.size(), n);
    EXPECT_EQ(r.err.back(), 'E');
    EXPECT_EQ(r.out.back(), 'O');
    // Every byte before the last is 'o', so nothing in stdout was lost or reordered.
    EXPECT_EQ(r.out.find_first_not_of('o'), n - 1);
}

TEST_F(ToolRunnerTest, StatusWithoutOutput) {
    PythonResult r = HubProcess::runPython({"-c", "raise SystemExit(3)"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST_F(ToolRunnerTest, ToolGetsArgumentsFolderAndBaseEnvironmentOnly) {
    PythonResult r = HubProcess::runPython({"-m", "oarly.tools.report", "describe", "a b"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The tool runs in the bundle's resources folder, and "a b" arrives as one argument. Only four
    // PYTHON variables, all set by the runner, reach it, and the descriptor list is empty.
    EXPECT_EQ(r.out, bundle_->resources().string() + "\n" + "describe a b\n" +
                         "['PYTHONDONTWRITEBYTECODE', 'PYTHONNOUSERSITE', 'PYTHONPATH', "
                         "'PYTHONUNBUFFERED']\n" +
                         "[]\n");
}

TEST_F(ToolRunnerTest, InvalidUtf8ComesBackWithReplacementCharacters) {
    PythonResult r = HubProcess::runPython(
        {"-c", "import os; os.write(1, b'a\\xffb\\xe2\\x82'); os.write(2, b'\\xc3\\xa9\\x80')"});
    EXPECT_EQ(r.status, 0);
    // Each invalid piece becomes one U+FFFD; for example, the cut-off two bytes at the end of
    // stdout yield a single replacement.
    EXPECT_EQ(r.out, "a\uFFFDb\uFFFD");
    EXPECT_EQ(r.err, "\u00E9\uFFFD");
}

TEST_F(ToolRunnerTest, MissingInterpreterGivesMinusOneAndTheLaunchError) {
    ScratchDir empty("oarly-no-interpreter");
    // The empty root has no interpreter at Paths::python(), so the launch itself fails.
    Paths::overrideBundleRoot(empty.path());
    PythonResult r = HubProcess::runPython({"-c", "pass"});
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(Paths::python().string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
}

// The built bundle's restore tool, as the restore runs it.
TEST_F(ToolRunnerTest, BundleToolRefusesAMissingBackup) {
    // Uses the built bundle's own restore tool rather than the scratch modules.
    Paths::overrideBundleRoot(builtBundle());
    ScratchDir scratch("oarly-no-backup");
    PythonResult r = HubProcess::runPython(
        {"-m", "oarly.tools.restore", "describe", (scratch.path() / "missing").string()});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("missing"), std::string::npos) << r.err;
}

TEST(Utf8Repaired, ReplacesEachMaximalInvalidSubpart) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},         // a whole three-byte sequence
        {"\xF0\x9F\x9A\xA3", "\xF0\x9F\x9A\xA3"}, // four bytes
        {"\xC0\xAF", "\uFFFD\uFFFD"},             // overlong: never valid lead
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},   // surrogate
        {"\xF0\x9F\x9Ax", "\uFFFDx"},             // truncated sequence is one unit
        {"\x80\x80", "\uFFFD\uFFFD"},
        {"\xF5\x80", "\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8Repaired(c.in), c.out);
    }
}
