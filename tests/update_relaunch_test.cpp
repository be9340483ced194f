/*
 * Checks that relaunchAfterExit waits for a given process to end and then starts the bundle's
 * launcher. It also checks that the launcher path never goes through a shell, and that the
 * launcher gets neither the caller's ignored and blocked signals nor its session. The launcher is
 * a shell script that writes its own path, its session id and the SigIgn and SigBlk lines of its
 * /proc status into a marker file. It writes through a temporary name and a rename, so the test
 * never reads a half written marker.
 */
#include "features/updates/relaunch.h"
#include "platform/child_process.h"
#include "support/scratch_home.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sstream>

using namespace testsupport;

namespace {
// The bundle path is full of what a shell would read as code if it were part of the script.
// The launcher ignores SIGTERM and may block signals; the relaunched one must start with
// neither, in a session of its own.
TEST(UpdateRelaunch, StartsTheBundlesLauncherOnceTheProcessIsGone) {
    ScratchDir scratch("oarly-relaunch");
    // Quotes, $(...), backticks and ; & | in the folder name would run commands or split words if
    // the path reached a shell unquoted; the pwned checks at the end look for that.
    const fs::path app = scratch.path() / "it's \"odd\" $(touch pwned) `x` ;&|" / "oarly.app";
    const fs::path marker = scratch.path() / "launched";
    const fs::path launcher = app / "Contents/MacOS/oarly";
    // Single quotes keep the marker path as one word inside the script's own redirection and mv.
    const std::string m = "'" + marker.string() + "'";
    writeFile(launcher, "#!/bin/sh\n{ printf '%s\\n' \"$0\"; ps -o sid= -p $$; "
                        "grep -E '^Sig(Ign|Blk)' /proc/$$/status; } > " +
                            m + ".tmp && mv " + m + ".tmp " + m + "\n");
    fs::permissions(launcher, fs::perms::owner_all);
    // A 600 second sleep is the process to wait for; the test kills it itself once the early-start
    // check is done.
    auto waited = ChildProcess::launch({"/bin/sleep", {"600"}, {}, {}, -1, -1});

    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    // SIGTERM is ignored and SIGINT blocked only around the call, so the relaunched process would
    // inherit them unless relaunchAfterExit resets them; both are restored right after.
    sigaction(SIGTERM, &ignore, &previous);
    sigset_t block, mask;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    pthread_sigmask(SIG_BLOCK, &block, &mask);
    auto error = relaunchAfterExit(app, waited->pid());
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    sigaction(SIGTERM, &previous, nullptr);
    ASSERT_EQ(error, std::nullopt);

    pumpFor(0.5);
    // Half a second after the call the launcher must not have run, because the sleep is still
    // alive.
    EXPECT_FALSE(fs::exists(marker)) << "started while the process still ran";
    waited->signal(SIGKILL);
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(marker); }, 30));

    std::istringstream lines(readFile(marker));
    std::string path, sid, ignored, blocked;
    std::getline(lines, path);
    // After the session id, each grep line is a label followed by a hex mask; the second read of
    // each pair keeps the mask.
    lines >> sid >> ignored >> ignored >> blocked >> blocked;
    EXPECT_EQ(path, launcher.string());
    EXPECT_NE(sid, std::to_string(getsid(0))) << "same session";
    // Bit n-1 of a /proc signal mask stands for signal n, e.g. SIGINT 2 is 0x2 and SIGTERM 15 is
    // 0x4000 on Linux.
    const unsigned long long termAndInt = (1ull << (SIGTERM - 1)) | (1ull << (SIGINT - 1));
    EXPECT_EQ(std::stoull(ignored, nullptr, 16) & termAndInt, 0u) << ignored;
    EXPECT_EQ(std::stoull(blocked, nullptr, 16) & termAndInt, 0u) << blocked;
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
    EXPECT_FALSE(fs::exists(scratch.path() / "pwned"));
}
} // namespace
