/*
 * AppDelegate's update actions. A check first offers the move into an install location and stops
 * there if the application is terminating for it. Installing now needs a pending update and the
 * user's consent to quit an open session, then hands over to the updater.
 */
#include "app/app_delegate.h"
#include "core/launcher_log.h"
#include "features/updates/move_to_applications.h"
#include "features/updates/updater.h"
#include "platform/main_thread.h"

void AppDelegate::checkForUpdates() {
    if (MoveToApplications::offerIfNeeded(*this, true,
                                          [this] { return confirmQuitIfSessionOpen("move"); })) {
        return;
    }
    if (updater) {
        updater->checkForUpdates();
    }
}

void AppDelegate::installUpdateNow() {
    if (quitting || !updater || !updater->pending()) {
        return;
    }
    if (!confirmQuitIfSessionOpen("update")) {
        return;
    }
    // The flag is cleared again by a main-thread task after runOnMainAfter's delay of 60, unless
    // the delegate's alive_ has expired by then.
    updateQuitConfirmed = true;
    std::weak_ptr<bool> alive = alive_;
    runOnMainAfter(60, [this, alive] {
        if (!alive.expired()) {
            updateQuitConfirmed = false;
        }
    });
    updater->installNow();
}
