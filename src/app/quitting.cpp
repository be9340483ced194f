/*
 * Opens the dashboard when asked and runs the launcher's two quit paths. A quit from the terminate
 * request or from a signal sets `quitting`, refreshes the menu items, then runs a chain. The chain
 * waits for a running restore tool to end, then polls the hub's admin status until no backup is
 * running or 60 seconds pass, then stops the hub. The terminate path answers "later" and finishes
 * through replyToApplicationShouldTerminate, which acts only while awaitingTerminateReply_ is set;
 * the signal path exits on its own. Deferred callbacks check a weak_ptr to alive_ before touching
 * the delegate.
 */
#include "app/app_delegate.h"
#include "core/launcher_log.h"
#include "hub/request_client.h"
#include "hub/sessions.h"
#include "platform/main_thread.h"
#include "ui/desktop.h"

#include <chrono>

// Before the delegate is ready, a request is only logged and then dropped.
void AppDelegate::openRequested() {
    LauncherLog::write("open requested");
    if (ready) {
        openDashboard();
    }
}

bool AppDelegate::applicationShouldHandleReopen(bool) {
    LauncherLog::write("reopen");
    if (ready) {
        openDashboard();
    }
    // Returns false in every case, after opening the dashboard itself when ready.
    return false;
}

void AppDelegate::quitFromSignal() {
    // A second signal while a quit is under way is ignored, so the restore, backup and stop chain
    // starts only once.
    if (quitting) {
        return;
    }
    LauncherLog::write("SIGTERM: quitting");
    quitting = true;
    // The items are refreshed after `quitting` is set, so they are rebuilt from the new state.
    itemsChanged();
    std::weak_ptr<bool> alive = alive_;
    finishRestoreThenStop([this, alive] {
        if (alive.expired()) {
            return;
        }
        // Logging out ends the launcher this way too; a waiting update goes in as on any quit.
        updates_.installPendingOnQuit();
        LauncherLog::write("exit 0");
        // This path skips applicationWillTerminate: the chain has already asked the hub to stop,
        // and the pending update is installed just above.
        exitProcess(0);
    });
}

void AppDelegate::quitApp() {
    terminate();
}

void AppDelegate::terminate() {
    // With the reply `now` the process exits at once. With `later` the exit is left to
    // replyToApplicationShouldTerminate. With `cancel` nothing happens.
    switch (applicationShouldTerminate()) {
    case TerminateReply::now:
        applicationWillTerminate();
        exitProcess(0);
        break;
    case TerminateReply::later:
        break; // the reply comes when the hub has stopped
    case TerminateReply::cancel:
        break;
    }
}

void AppDelegate::replyToApplicationShouldTerminate(bool shouldTerminate) {
    // A reply with no pending request is ignored; clearing the flag first makes a repeated reply a
    // no-op.
    if (!awaitingTerminateReply_) {
        return;
    }
    awaitingTerminateReply_ = false;
    // A false reply just keeps the launcher running.
    if (shouldTerminate) {
        applicationWillTerminate();
        exitProcess(0);
    }
}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate() {
    // A quit already in progress, such as one started by a signal, cancels this request rather
    // than starting a second chain.
    if (quitting) {
        return TerminateReply::cancel;
    }
    // When the update has already confirmed the quit, the open-session question is skipped.
    if (updates_.updateQuitConfirmed()) {
        LauncherLog::write("quit: confirmed by update ready");
    } else if (!confirmQuitIfSessionOpen("quit")) {
        return TerminateReply::cancel;
    }
    LauncherLog::write("quit");
    quitting = true;
    itemsChanged();
    // Awaited before the wait starts, so a reply that comes at once is not lost.
    awaitingTerminateReply_ = true;
    std::weak_ptr<bool> alive = alive_;
    finishRestoreThenStop([this, alive] {
        if (!alive.expired()) {
            replyToApplicationShouldTerminate(true);
        }
    });
    // `later` keeps terminate from exiting; the exit comes when the chain calls back.
    return TerminateReply::later;
}

void AppDelegate::finishRestoreThenStop(std::function<void()> then) {
    // With no restore tool running, the chain goes straight to the backup wait.
    if (!restore_.toolRunning()) {
        finishBackupThenStop(std::move(then));
        return;
    }
    // The tool replaces the data folder; leaving now would let it work under the next hub.
    LauncherLog::write("finishing restore before quitting");
    statusLine.title = "Finishing restore\u2026";
    itemsChanged();
    std::weak_ptr<bool> alive = alive_;
    restore_.afterTool([this, alive, then = std::move(then)] {
        if (!alive.expired()) {
            finishBackupThenStop(then);
        }
    });
}

bool AppDelegate::confirmQuitIfSessionOpen(const std::string& label) {
    // Without a running hub or a URL there is no session to ask about, so the quit goes ahead.
    if (!hub.isRunning() || !url()) {
        return true;
    }
    std::optional<bool> open = sessionOpen(*url(), label);
    // Only a definite false skips the dialog; an unknown answer (nullopt) is treated as an open
    // session and the user is asked.
    if (open == false) {
        return true;
    }
    Alert a;
    a.message = "A session is open. End it and quit?";
    a.buttons = {"End session and quit", "Cancel"};
    // The first button ends the session, using the same label as the log lines. Any other result
    // cancels the quit.
    if (desktop_.runAlert(a) == alertFirstButton) {
        endSession(label);
        return true;
    }
    LauncherLog::write(label + " cancelled (session open)");
    return false;
}

void AppDelegate::applicationWillTerminate() {
    hub.stop(10);
    // The hub runs from the bundle, so a downloaded update goes in only once it has stopped.
    updates_.installPendingOnQuit();
}

namespace {
// State shared by every poll of one wait: the status URL, a deadline fixed once, and whether the
// wait has been logged, so that its log line appears only once.
struct BackupWait {
    std::string statusURL;
    std::chrono::steady_clock::time_point deadline;
    bool announced = false;
};
} // namespace

void AppDelegate::finishBackupThenStop(std::function<void()> then) {
    // With no hub or URL there is no status to poll, so the hub is stopped at once.
    if (!hub.isRunning() || !url()) {
        hub.stop(10, std::move(then));
        return;
    }
    auto wait = std::make_shared<BackupWait>();
    wait->statusURL = *url() + "/api/admin/status";
    // A backup still running 60 seconds after the first poll no longer holds up the stop.
    wait->deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::weak_ptr<bool> alive = alive_;
    auto poll = std::make_shared<std::function<void()>>();
    // The chain of polls holds itself through the shared function until the wait ends.
    *poll = [this, alive, wait, then, poll] {
        getJSON(wait->statusURL, [this, alive, wait, then, poll](std::optional<nlohmann::json> j) {
            // Anything other than an object whose backup.running is true counts as not running, so
            // the hub is stopped. This covers a failed request, an answer that is not an object,
            // and missing or non-boolean keys.
            bool running = false;
            if (j && j->is_object()) {
                auto backup = j->find("backup");
                if (backup != j->end() && backup->is_object()) {
                    auto r = backup->find("running");
                    running = r != backup->end() && r->is_boolean() && r->get<bool>();
                }
            }
            // Delegate state is read and changed only inside postToMain, never in the request
            // callback itself.
            postToMain([this, alive, wait, then, poll, running] {
                if (alive.expired()) {
                    return;
                }
                // Waiting goes on only while a backup runs, the deadline has not passed and the
                // hub is still running; otherwise the code falls through to the stop.
                if (running && std::chrono::steady_clock::now() < wait->deadline &&
                    hub.isRunning()) {
                    if (!wait->announced) {
                        wait->announced = true;
                        LauncherLog::write("finishing backup before stopping the hub");
                    }
                    statusLine.title = "Finishing backup\u2026";
                    itemsChanged();
                    // The next poll runs half a second later; the capture of poll keeps the chain
                    // alive until it is cleared.
                    runOnMainAfter(0.5, [alive, poll] {
                        if (!alive.expired()) {
                            (*poll)();
                        }
                    });
                    return;
                }
                // A wait that was never announced ends without a log line.
                if (wait->announced) {
                    LauncherLog::write(running ? "backup still running after 60 s; stopping anyway"
                                               : "backup finished");
                }
                *poll = nullptr; // break the cycle
                hub.stop(10, then);
            });
        });
    };
    (*poll)();
}
