/*
 * Switches the hub between its normal data folder and a demo folder. toggleDemo first checks that
 * no switch or quit is under way and that no session is open. It then asks the host to stop the
 * hub once its backup has finished. The callback flips the demo flag, wipes the demo folder when
 * turning on, and starts the swapped hub. The weak copy of alive_ lets the callback return quietly
 * if this object is gone.
 */
#include "features/datacare/demo_mode.h"

#include "core/launcher_log.h"
#include "core/paths.h"
#include "hub/sessions.h"
#include "ui/menu_rules.h"

namespace fs = std::filesystem;

DemoMode::DemoMode(HubHost& host) : host_(host) {}

void DemoMode::refresh() {
    demoItem_.checked = host_.isDemo();
}

void DemoMode::toggleDemo() {
    if (host_.isQuitting() || host_.isSwitching() || !host_.hubPort()) {
        return;
    }
    const bool on = !host_.isDemo();
    // A switch never ends a session: the coach ends it first.
    if (host_.hubRunning() && host_.url()) {
        // No answer from the hub gives nullopt, and the toggle is refused rather than risk passing
        // over an open session.
        std::optional<bool> open = sessionOpen(*host_.url(), "demo");
        if (!open) {
            host_.alert("oarly isn't answering yet. Try again in a moment.");
            return;
        }
        if (*open) {
            host_.alert("End the open session first.");
            return;
        }
    }
    LauncherLog::write(on ? "demo mode on" : "demo mode off");
    host_.beginHubSwap("Starting\u2026");
    std::weak_ptr<bool> alive = alive_;
    host_.finishBackupThenStop([this, alive, on] {
        if (alive.expired()) {
            return;
        }
        host_.endHubSwap();
        // A quit that began during the stop wins: no flag change, no hub.
        if (!host_.isQuitting()) {
            host_.setDemo(on);
            demoItem_.checked = on;
            // Reports from the stopped hub describe the other data folder, so they are dropped
            // before the new hub starts.
            host_.forgetHubReports();
            if (on) {
                wipeDemoData();
            }
            host_.startSwappedHub();
        }
        host_.itemsChanged();
    });
}

void wipeDemoData() {
    const fs::path folder = Paths::dataDir(true);
    std::error_code ec;
    // A link named like the folder is removed itself; what it points to is left alone.
    if (fs::exists(fs::symlink_status(folder, ec))) {
        fs::remove_all(folder, ec);
        if (ec) {
            LauncherLog::write("demo folder wipe failed: " + ec.message());
            return;
        }
    }
    fs::create_directories(folder, ec);
    LauncherLog::write(ec ? "demo folder wipe failed: " + ec.message()
                          : std::string("demo folder wiped"));
}

bool DemoMode::validateMenuItem(const MenuItem& item) const {
    return menuItemEnabled(item.action, hubMenuState(host_));
}

void DemoMode::perform(const std::string& action) {
    if (action == "toggleDemo") {
        toggleDemo();
    }
}
