#include "app/app_delegate.h"
#include "core/launcher_log.h"
#include "core/paths.h"
#include "hub/sessions.h"

namespace fs = std::filesystem;

void AppDelegate::toggleDemo() {
    if (quitting || switching || !port) {
        return;
    }
    const bool on = !demo;
    // A switch never ends a session: the coach ends it first.
    if (hub.isRunning() && url()) {
        std::optional<bool> open = sessionOpen(*url(), "demo");
        if (!open) {
            alert("oarly isn't answering yet. Try again in a moment.");
            return;
        }
        if (*open) {
            alert("End the open session first.");
            return;
        }
    }
    LauncherLog::write(on ? "demo mode on" : "demo mode off");
    beginHubSwap("Starting\u2026");
    std::weak_ptr<bool> alive = alive_;
    finishBackupThenStop([this, alive, on] {
        if (alive.expired()) {
            return;
        }
        switching = false;
        // A quit that began during the stop wins: no flag change, no hub.
        if (!quitting) {
            demo = on;
            demoItem.checked = on;
            resetLANState();
            refreshLANItems();
            if (on) {
                wipeDemoData();
            }
            startSwappedHub();
        }
        itemsChanged();
    });
}

void AppDelegate::wipeDemoData() {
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
