/*
 * Builds the Updater at launch and wires it to the hub host. A pending update shows or hides the
 * restart menu item, session checks go through the host, and the engine is made with dialogs that
 * suit whether anyone can answer them. Menu actions route to checkForUpdates and installUpdateNow,
 * and alive_ keeps each deferred callback from running after destruction.
 */
#include "features/updates/updates.h"

#include "features/updates/install_failure.h"
#include "features/updates/move_to_applications.h"
#include "features/updates/update_engine_impl.h"
#include "features/updates/update_ui.h"
#include "features/updates/updater.h"
#include "platform/main_thread.h"
#include "ui/desktop.h"
#include "ui/menu_rules.h"

#include <QProcessEnvironment>
#include <map>
#include <string>

Updates::Updates(HubHost& host) : host_(host) {
    updateReadyItem_.hidden = true;
}

Updates::~Updates() = default;

void Updates::start() {
    std::weak_ptr<bool> alive = alive_;
    MoveToApplications::keepMenuEntries();
    // An update that failed as oarly last quit is told once, after the launch has gone on.
    if (auto failure = InstallFailure::take()) {
        runOnMainAfter(0, [this, alive, message = *failure] {
            if (!alive.expired()) {
                host_.alert(message);
            }
        });
    }
    // updaterMode takes a std::map, so the Qt environment is copied into one, entry by entry.
    std::map<std::string, std::string> env;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString& key : system.keys()) {
        env[key.toStdString()] = system.value(key).toStdString();
    }
    updater_ = std::make_unique<Updater>(
        updaterMode(host_.testMode(), env),
        [this, alive](bool pending) {
            if (alive.expired()) {
                return;
            }
            // The restart item is hidden exactly while no update is pending; itemsChanged lets the
            // menu redraw it in place.
            updateReadyItem_.hidden = !pending;
            host_.itemsChanged();
        },
        [this, alive](std::function<void(std::optional<bool>)> done) {
            if (alive.expired()) {
                return;
            }
            host_.checkSessionAsync("update", std::move(done));
        },
        [this, alive](UpdateEngineDelegate& delegate) -> std::unique_ptr<UpdateEngine> {
            // The UI is made once, with the first engine, and reused after that.
            if (!updateUI_) {
                // With nobody at the screen no dialog waits for a click.
                if (host_.desktop().canAsk()) {
                    updateUI_ = std::make_unique<QtUpdateUI>();
                } else {
                    updateUI_ = std::make_unique<UnattendedUpdateUI>();
                }
            }
            UpdateEngineImpl::Options options;
            // Termination goes through the host, which asks about open sessions and may be
            // cancelled.
            options.terminateApp = [this, alive] {
                if (!alive.expired()) {
                    host_.terminate();
                }
            };
            return std::make_unique<UpdateEngineImpl>(delegate, *updateUI_, options);
        });
}

void Updates::checkForUpdates() {
    // When the move offer answers true, this ends without an update check.
    if (MoveToApplications::offerIfNeeded(
            host_, true, [this] { return host_.confirmQuitIfSessionOpen("move"); })) {
        return;
    }
    if (updater_) {
        updater_->checkForUpdates();
    }
}

void Updates::installUpdateNow() {
    // Nothing to do while already quitting, before start has made the updater, or with no update
    // pending.
    if (host_.isQuitting() || !updater_ || !updater_->pending()) {
        return;
    }
    if (!host_.confirmQuitIfSessionOpen("update")) {
        return;
    }
    // The flag lets the quit that installNow may start skip the session question just answered;
    // the delayed reset clears it if no quit follows.
    updateQuitConfirmed_ = true;
    std::weak_ptr<bool> alive = alive_;
    runOnMainAfter(60, [this, alive] {
        if (!alive.expired()) {
            updateQuitConfirmed_ = false;
        }
    });
    updater_->installNow();
    // The install was refused before quitting: the next quit asks about sessions as usual.
    if (!host_.isQuitting()) {
        updateQuitConfirmed_ = false;
    }
}

void Updates::installPendingOnQuit() {
    if (updater_) {
        updater_->installPendingOnQuit();
    }
}

bool Updates::validateMenuItem(const MenuItem& item) const {
    MenuState s = hubMenuState(host_);
    s.updaterPresent = updater_ != nullptr;
    s.updaterCanCheck = updater_ != nullptr && updater_->canCheckForUpdates();
    return menuItemEnabled(item.action, s);
}

void Updates::perform(const std::string& action) {
    if (action == "checkForUpdates") {
        checkForUpdates();
    } else if (action == "installUpdateNow") {
        installUpdateNow();
    }
}
