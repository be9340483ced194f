/*
 * Runs the launch sequence and brings a hub up to readiness. After the menu and tray are set up,
 * HubProcess::stopOrphan runs for the bundle on a background thread, then the main thread picks a
 * free port, starts the hub and opens the loading page. waitUntilReady polls /api/health until it
 * gets a 200 answer, passes a 60 s deadline, or finds a newer generation. Each start raises
 * generation, so polls for an older hub drop out.
 */
#include "app/app_delegate.h"
#include "core/launcher_log.h"
#include "core/paths.h"
#include "core/prefs.h"
#include "features/updates/move_to_applications.h"
#include "hub/ports.h"
#include "platform/background.h"
#include "platform/http_session.h"
#include "platform/main_thread.h"
#include "ui/status_tray.h"

#include <unistd.h>

void AppDelegate::applicationDidFinishLaunching() {
    std::string line =
        "launch pid " + std::to_string(getpid()) + " from " + Paths::bundleRoot().string();
    if (testMode()) {
        line += " (test mode)";
    }
    if (demo) {
        line += " (demo)";
    }
    LauncherLog::write(line);
    installEditMenu();
    // When the offer returns true, launch stops here: no tray, no updates and no hub are started.
    if (MoveToApplications::offerIfNeeded(*this, false, [] { return true; })) {
        return;
    }
    if (createTray) {
        tray = createTray(*this);
    }
    setUpStatusButton();
    std::vector<MenuItem*> menu = buildMenu();
    if (tray != nullptr) {
        tray->setMenu(std::move(menu));
    }

    updates_.start();

    statusRefresh_.scheduleStatusRefresh(statusRefresh_.idleRefresh());
    std::weak_ptr<bool> alive = alive_;
    // onExit is set before any hub starts, so even an exit right after the first start is
    // reported.
    hub.onExit = [this, alive](int32_t status) {
        if (!alive.expired()) {
            hubExited(status);
        }
    };
    const std::string bundle = Paths::bundleRoot().string();
    // The bundle path is copied so the background thread reads no controller state;
    // pickPortAndStart is posted back to the main thread.
    runInBackground([this, alive, bundle] {
        HubProcess::stopOrphan(bundle, 5);
        postToMain([this, alive] {
            if (!alive.expired()) {
                pickPortAndStart();
            }
        });
    });
}

void AppDelegate::pickPortAndStart() {
    if (quitting) {
        return;
    }
    // The first candidate that can be bound is kept; when none can, the status line reports ports
    // 8200–8209 as busy and no hub starts.
    for (int candidate : preferredPorts(Prefs::lastPort(), 8200, 10)) {
        if (!canBind(candidate)) {
            continue;
        }
        port = candidate;
        LauncherLog::write("port " + std::to_string(candidate));
        LauncherLog::write("url http://127.0.0.1:" + std::to_string(candidate));
        // Demo data is wiped before the hub starts on it.
        if (demo) {
            wipeDemoData();
        }
        startHub(false);
        openLoadingPage();
        return;
    }
    LauncherLog::write("no free port in 8200-8209");
    statusLine.title = "Can't start: ports 8200\u20138209 busy";
    itemsChanged();
}

// The crash-restart flag is not used here.
void AppDelegate::startHub(bool) {
    if (quitting || !port) {
        return;
    }
    statusLine.title = "Starting\u2026";
    ready = false;
    // The new generation ties the readiness poll below to this start; any older poll stops at its
    // next answer.
    generation += 1;
    lan_.hubStarting();
    itemsChanged();
    // When hub.start throws, the failure is logged and the restart item is offered instead of
    // polling.
    try {
        hub.start(*port, demo, Prefs::allowLAN());
    } catch (const std::exception& e) {
        LauncherLog::write(std::string("hub failed to start: ") + e.what());
        statusLine.title = "Can't start oarly (see logs)";
        restartItem.hidden = false;
        itemsChanged();
        return;
    }
    waitUntilReady(generation, std::chrono::steady_clock::now() + std::chrono::seconds(60));
}

void AppDelegate::waitUntilReady(int64_t forGeneration,
                                 std::chrono::steady_clock::time_point deadline) {
    if (!port) {
        return;
    }
    HttpRequest request;
    request.url = *url() + "/api/health";
    // One second per probe; the answer is posted to the main thread before any controller state is
    // read.
    request.timeout = 1;
    std::weak_ptr<bool> alive = alive_;
    HttpSession::shared().dataTask(
        request, [this, alive, forGeneration, deadline](HttpResponse answer) {
            postToMain([this, alive, forGeneration, deadline, answer = std::move(answer)] {
                // An answer is dropped when the controller is gone, a newer start or exit has
                // raised generation, or the hub no longer runs.
                if (alive.expired() || generation != forGeneration || !hub.isRunning()) {
                    return;
                }
                if (answer.status == 200) {
                    LauncherLog::write("hub ready");
                    ready = true;
                    lan_.hubReady(answer.body);
                    Prefs::setLastPort(port);
                    refreshStatus();
                    // Only the first readiness opens the dashboard, and only when no loading page
                    // was opened, because that page already carries the hub URL.
                    if (!openedOnce) {
                        openedOnce = true;
                        if (!loadingPageOpened) {
                            openDashboard();
                        }
                    }
                    itemsChanged();
                    return;
                }
                // Raising generation before stopping makes any probe still in flight for this
                // start return without acting.
                if (std::chrono::steady_clock::now() >= deadline) {
                    LauncherLog::write("hub not ready after 60 s; stopping it");
                    generation += 1;
                    statusLine.title = "Can't start oarly (see logs)";
                    restartItem.hidden = false;
                    itemsChanged();
                    hub.stop(10, [] {});
                    return;
                }
                // Otherwise the same generation and deadline are retried after 0.5 s; 60 s of
                // probes that fail at once means about 120 retries.
                runOnMainAfter(0.5, [this, alive, forGeneration, deadline] {
                    if (!alive.expired()) {
                        waitUntilReady(forGeneration, deadline);
                    }
                });
            });
        });
}
