// A move whose quit the coach then cancels (a session is open on the stand-in hub) starts no
// relaunch helper: nothing is left to start the moved copy later.
#include "app/app_delegate.h"
#include "core/paths.h"
#include "features/updates/move_to_applications.h"
#include "hub/ports.h"
#include "support/hub_data.h"
#include "support/launcher_run.h"
#include "support/private_mounts.h"
#include "support/scratch_home.h"
#include "ui/scripted_desktop.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace testsupport;

namespace {
ScratchDir& scratch() {
    static ScratchDir s("oarly-movequit");
    return s;
}
const bool envSet = [] {
    unsetenv("OARLY_APP_TEST");
    setenv("XDG_CONFIG_HOME", (scratch().path() / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (scratch().path() / "data").c_str(), 1);
    return setenv("HOME", scratch().path().c_str(), 1) == 0;
}();
// As root the move would otherwise go to the real /opt.
const bool optReadOnly = enterPrivateMounts() && bindReadOnly("/opt");

TEST(MoveQuit, ACancelledQuitAfterAMoveLeavesNoHelper) {
    ASSERT_TRUE(envSet);
    const fs::path source = scratch().path() / "Downloads/oarly.app";
    const fs::path target = scratch().path() / "Applications/oarly.app";
    fs::create_directories(source / "Contents/MacOS");
    fs::copy_file(builtBundle() / "Contents/Info.plist", source / "Contents/Info.plist");
    writeFile(source / "Contents/MacOS/oarly", "#!/bin/sh\nexit 0\n");
    fs::permissions(source / "Contents/MacOS/oarly", fs::perms::owner_all);

    ScriptedDesktop desktop;
    AppDelegate app(std::vector<std::string>{"oarly"}, desktop);
    std::optional<int> exitCode;
    app.exitProcess = [&](int code) { exitCode = code; };
    // A real hub with an open session, started from the built bundle.
    writeHubHooks(Paths::dataDir(false), R"({"session_open": true})");
    Paths::overrideBundleRoot(builtBundle());
    for (int candidate : preferredPorts(std::nullopt)) {
        if (!app.port && canBind(candidate)) {
            app.port = candidate;
        }
    }
    ASSERT_TRUE(app.port.has_value()) << "no free port";
    app.hub.start(*app.port, false, false);
    ASSERT_TRUE(pumpUntil([&] { return !canBind(*app.port); }, 30)) << "the hub did not listen";
    Paths::overrideBundleRoot(source);

    desktop.answer(alertFirstButton); // move; the session question then gets "Cancel"
    EXPECT_FALSE(MoveToApplications::offerIfNeeded(app, true, [] { return true; }));
    const std::string log = readFile(scratch().path() / "Library/Logs/oarly/launcher.log");
    EXPECT_NE(log.find("move: moved to " + target.string()), std::string::npos) << log;
    EXPECT_NE(log.find("quit cancelled (session open)"), std::string::npos) << log;
    EXPECT_FALSE(app.quitting);
    pumpFor(0.5);
    const std::string tail = std::to_string(getpid()) + '\0' + target.string() + '\0';
    for (const auto& e : fs::directory_iterator("/proc")) {
        EXPECT_EQ(readFile(e.path() / "cmdline").find(tail), std::string::npos) << e.path();
    }
    EXPECT_FALSE(exitCode.has_value());
    app.hub.stop(10);
    Paths::overrideBundleRoot(std::nullopt);
}
} // namespace
