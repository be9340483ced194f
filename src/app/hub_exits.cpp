/*
 * Reacts when the hub process ends: the exit status is classified, generation is raised so
 * readiness answers for the dead hub are dropped, and the controller then explains and stops,
 * restarts after a crash, or gives up. Startup failures show a modal loop of alerts that can save
 * diagnostics, start a restore or quit. restartHub is the manual restart: it resets the crash
 * allowance and starts a fresh hub only from the completion of stopping the old one.
 */
#include "app/app_delegate.h"
#include "core/launcher_log.h"
#include "core/paths.h"
#include "core/text.h"
#include "ui/desktop.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

void AppDelegate::hubExited(int32_t status) {
    HubExit kind = classifyExit(status);
    switch (kind) {
    case HubExit::upgradeFailed:
        LauncherLog::write("hub exited (upgrade failed)");
        break;
    case HubExit::dataTooNew:
        LauncherLog::write("hub exited (data too new)");
        break;
    case HubExit::crash:
        LauncherLog::write("hub exited unexpectedly (status " + std::to_string(status) + ")");
        break;
    }
    // A waitUntilReady answer still pending for this hub now finds a different generation and
    // returns without acting.
    generation += 1;
    ready = false;
    lan_.hubExited();
    // During a quit the exit is expected, so nothing is shown and nothing restarts.
    if (quitting) {
        return;
    }
    // Upgrade failures and too-new data are never retried automatically; they go straight to the
    // user.
    if (kind != HubExit::crash) {
        statusLine.title = "Stopped";
        itemsChanged();
        startupFailed(kind);
        return;
    }
    // RestartPolicy decides from the current time whether another crash restart is allowed; once
    // it refuses, only the restart item brings the hub back.
    if (restarts.shouldRestart(std::chrono::steady_clock::now())) {
        LauncherLog::write("restart");
        startHub(true);
        return;
    }
    LauncherLog::write("hub crashed too often; not restarting");
    statusLine.title = "Stopped (see Show logs)";
    restartItem.hidden = false;
    itemsChanged();
}

void AppDelegate::startupFailed(HubExit kind) {
    std::ifstream in(Paths::dataDir(demo) / "startup-error.txt", std::ios::binary);
    if (in) {
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Only text is logged: bytes that are not UTF-8 would not be one readable line.
        if (isValidUTF8(text)) {
            LauncherLog::write("startup error: " + trimmed(text));
        }
    }
    const std::string message =
        kind == HubExit::upgradeFailed
            ? "Couldn't upgrade your data. Nothing was lost."
            : "This data was saved by a newer version of oarly. Install the latest oarly to open "
              "it.";
    if (testMode()) {
        LauncherLog::write("alert: " + message);
        const char* backup = std::getenv("OARLY_APP_TEST_RESTORE");
        if (kind == HubExit::upgradeFailed && !demo && backup != nullptr && backup[0] != '\0') {
            LauncherLog::write("restore: test mode, from the upgrade-failed dialog");
            restore_.restore(std::filesystem::path(backup));
        }
        return;
    }
    // The loop lets Save diagnostics run and then shows the same alert again; every other answer
    // leaves the loop.
    while (true) {
        Alert a;
        a.message = message;
        if (kind == HubExit::upgradeFailed) {
            a.buttons.push_back("Save diagnostics\u2026");
            if (!demo) {
                a.buttons.push_back("Restore from backup\u2026");
            }
        }
        a.buttons.push_back("Quit");
        int answer = desktop_.runAlert(a);
        // Too-new data offers only Quit, so any answer terminates.
        if (kind == HubExit::dataTooNew) {
            terminate();
            return;
        }
        if (answer == alertFirstButton) {
            diagnostics_.saveDiagnosticsFallback();
            continue;
        }
        // Restore is offered only outside demo, so in demo the second button is Quit and falls
        // through to terminate.
        if (answer == alertSecondButton && !demo) {
            restore_.restoreFromBackup();
            return;
        }
        terminate();
        return;
    }
}

void AppDelegate::restartHub() {
    if (quitting) {
        return;
    }
    LauncherLog::write("restart requested");
    // A fresh RestartPolicy forgets earlier crashes, so automatic restarts are allowed again.
    restarts = RestartPolicy();
    restartItem.hidden = true;
    statusLine.title = "Starting\u2026";
    lan_.restartRequested();
    itemsChanged();
    std::weak_ptr<bool> alive = alive_;
    // startHub waits for stop's completion, and the weak pointer keeps it from running on a
    // destroyed controller.
    hub.stop(10, [this, alive] {
        if (!alive.expired()) {
            startHub(false);
        }
    });
}
