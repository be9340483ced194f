#pragma once

#include "app/app_delegate.h"
#include "core/paths.h"
#include "support/scratch_home.h"
#include "ui/scripted_desktop.h"

#include <cstdlib>
#include <memory>

namespace testsupport {
// One scratch HOME and test mode for the whole test binary: both are read once per process.
inline ScratchDir& rigHome() {
    static ScratchDir home("oarly-rig");
    return home;
}
inline bool enterRigEnvironment() {
    setenv("OARLY_APP_TEST", "1", 1);
    return setenv("HOME", rigHome().path().c_str(), 1) == 0;
}

inline fs::path rigDataDir() {
    return rigHome().path() / "Library/Application Support/oarly";
}
inline fs::path rigLog() {
    return rigHome().path() / "Library/Logs/oarly/launcher.log";
}
inline int rigLogCount(const std::string& needle) {
    return occurrences(readFile(rigLog()), needle);
}

// The real controller in this process, with the built bundle, the stand-in hub and a
// scripted desktop. Each rig starts from an empty HOME.
struct ControllerRig {
    ScriptedDesktop desktop;
    std::unique_ptr<AppDelegate> app;
    std::optional<int> exitCode;

    explicit ControllerRig(std::vector<std::string> args = {"oarly"}) {
        for (const auto& entry : fs::directory_iterator(rigHome().path())) {
            fs::remove_all(entry.path());
        }
        Paths::overrideBundleRoot(fs::path(OARLY_BUNDLE_DIR));
        app = std::make_unique<AppDelegate>(args, desktop);
        app->exitProcess = [this](int code) { exitCode = code; };
    }
    ~ControllerRig() {
        if (app) {
            app->hub.stop(10);
        }
    }
    void launch() { app->applicationDidFinishLaunching(); }
    bool waitReady(double seconds = 60) {
        return pumpUntil([&] { return app->ready; }, seconds);
    }
};
} // namespace testsupport
