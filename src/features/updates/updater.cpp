/*
 * Connects the update engine to the launcher. From test mode and the environment it decides
 * whether an engine exists at all. It records a downloaded update as pending, to be installed on
 * quit or on request, and it holds a scheduled update back until the session check reports no open
 * session. waitingUpdate_, the single-shot retryTimer_ and loggedWaiting_ carry the waiting state
 * between engine callbacks, and alive_ lets late callbacks notice that the Updater is gone.
 */
#include "features/updates/updater.h"

#include "core/launcher_log.h"

UpdaterMode updaterMode(bool testMode, const std::map<std::string, std::string>& env) {
    if (!testMode) {
        return {UpdaterMode::Kind::normal, ""};
    }
    auto it = env.find("OARLY_APP_TEST_FEED");
    // An empty variable counts as unset: in test mode, OARLY_APP_TEST_FEED set to "" gives off,
    // not a test feed with an empty URL.
    if (it == env.end() || it->second.empty()) {
        return {UpdaterMode::Kind::off, ""};
    }
    return {UpdaterMode::Kind::testFeed, it->second};
}

bool shouldShowScheduledUpdate(std::optional<bool> sessionOpen) {
    // An optional compares equal to false only when it holds false, so an unknown answer (nullopt)
    // waits just like an open session.
    return sessionOpen == false;
}

Updater::Updater(UpdaterMode mode, std::function<void(bool)> onPendingChange,
                 SessionCheck sessionCheck, EngineFactory makeEngine)
    : mode_(std::move(mode)), onPendingChange_(std::move(onPendingChange)),
      sessionCheck_(std::move(sessionCheck)) {
    if (mode_.kind == UpdaterMode::Kind::off) {
        LauncherLog::write("updater: off (test mode)");
        return;
    }
    controller_ = makeEngine(*this);
    if (mode_.kind == UpdaterMode::Kind::testFeed) {
        controller_->setAutomaticChecks(true);
        controller_->setAutomaticDownloads(true);
    }
    std::string error;
    // A failed start is only logged; controller_ is kept, so canCheckForUpdates still defers to
    // the engine.
    if (!controller_->start(&error)) {
        LauncherLog::write("updater: failed to start: " + error);
        return;
    }
    LauncherLog::write("updater: started (feed " + controller_->feedURL().value_or("none") + ")");
    if (mode_.kind == UpdaterMode::Kind::testFeed) {
        controller_->checkForUpdatesInBackground();
    }
}

Updater::~Updater() {
    *alive_ = false;
}

bool Updater::canCheckForUpdates() const {
    return controller_ != nullptr && controller_->canCheckForUpdates();
}

void Updater::checkForUpdates() {
    if (!controller_) {
        LauncherLog::write("updater: off; not checking");
        return;
    }
    LauncherLog::write("updater: check requested");
    controller_->checkForUpdates();
}

void Updater::installNow() {
    if (!installBlock_) {
        return;
    }
    LauncherLog::write("updater: install now");
    // Running a copy keeps the callable alive even if calling it replaces installBlock_ through
    // markPending.
    auto block = installBlock_;
    block();
}

void Updater::installPendingOnQuit() {
    if (controller_) {
        controller_->installPendingOnQuit();
    }
}

std::optional<std::string> Updater::feedURLString() {
    if (mode_.kind == UpdaterMode::Kind::testFeed) {
        return mode_.feedURL;
    }
    return std::nullopt;
}

bool Updater::willInstallUpdateOnQuit(const UpdateItem& item, std::function<void()> installNow) {
    markPending(item, std::move(installNow));
    return true;
}

bool Updater::shouldPostponeRelaunch(const UpdateItem& item, std::function<void()> installNow) {
    markPending(item, std::move(installNow));
    return true;
}

void Updater::didAbort(const UpdateError& error) {
    // A check that finds nothing ends as a noUpdate abort; that is not an error, so it is logged
    // only for a test feed.
    if (error.domain == updateErrorDomain &&
        error.code == static_cast<int>(UpdateErrorCode::noUpdate)) {
        if (mode_.kind == UpdaterMode::Kind::testFeed) {
            LauncherLog::write("updater: no update");
        }
        return;
    }
    std::string line = "updater: error " + error.description + " (" + error.domain + " " +
                       std::to_string(error.code) + ")";
    std::vector<std::string> reasons;
    if (error.failureReason) {
        reasons.push_back(*error.failureReason);
    }
    if (error.underlying) {
        reasons.push_back(*error.underlying);
    }
    // With both a failure reason and an underlying error, the line ends ": reason; underlying";
    // with neither, it ends after the parenthesised domain and code.
    for (size_t i = 0; i < reasons.size(); ++i) {
        line += (i == 0 ? ": " : "; ") + reasons[i];
    }
    LauncherLog::write(line);
}

void Updater::didFinishUpdateCycle(const std::optional<UpdateError>& error) {
    if (mode_.kind != UpdaterMode::Kind::testFeed) {
        return;
    }
    LauncherLog::write("updater: cycle finished" +
                       (error ? " (" + error->description + ")" : std::string()));
}

void Updater::willHandleShowingUpdate(bool handleShowing, const UpdateItem& item,
                                      bool alreadyInstalling) {
    // The version waits here for a closed session only when the engine neither shows the update
    // itself nor is already installing.
    if (handleShowing || alreadyInstalling) {
        return;
    }
    waitingUpdate_ = item.displayVersion;
    showWaitingUpdateIfNoSession();
}

void Updater::didGiveUserAttention(const UpdateItem&) {
    waitingUpdate_.reset();
    loggedWaiting_ = false;
    cancelRetry();
}

void Updater::willFinishUpdateSession() {
    waitingUpdate_.reset();
    loggedWaiting_ = false;
    cancelRetry();
}

void Updater::markPending(const UpdateItem& item, std::function<void()> block) {
    installBlock_ = std::move(block);
    LauncherLog::write("updater: update ready " + item.displayVersion + " (installs on quit)");
    // installBlock_ is replaced on every call, but onPendingChange_ fires only on the first, so a
    // second ready update does not re-announce the menu item.
    if (pending_) {
        return;
    }
    pending_ = true;
    onPendingChange_(true);
}

void Updater::cancelRetry() {
    if (retryTimer_) {
        // The timer may be the one whose signal is running now.
        retryTimer_->stop();
        // release() hands the timer to Qt's deferred deletion: retryTimer_ is null at once, while
        // the object lives until the event loop deletes it.
        retryTimer_.release()->deleteLater();
    }
}

void Updater::fireRetry() {
    // Acts only while a retry is scheduled, so a late call after cancelRetry does nothing.
    if (retryTimer_) {
        showWaitingUpdateIfNoSession();
    }
}

void Updater::showWaitingUpdateIfNoSession() {
    cancelRetry();
    if (!waitingUpdate_) {
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    sessionCheck_([this, alive](std::optional<bool> open) {
        // The session answer may arrive after the Updater is destroyed, or after the update was
        // shown or dismissed; in either case it is ignored.
        if (alive.expired() || !waitingUpdate_) {
            return;
        }
        const std::string version = *waitingUpdate_;
        if (shouldShowScheduledUpdate(open)) {
            LauncherLog::write("updater: showing update " + version);
            waitingUpdate_.reset();
            loggedWaiting_ = false;
            // Showing goes through a new check on the engine.
            if (controller_) {
                controller_->checkForUpdates();
            }
            return;
        }
        // The waiting line is logged once per held-back update; the flag is reset when the update
        // is shown, given attention or its session ends.
        if (!loggedWaiting_) {
            loggedWaiting_ = true;
            LauncherLog::write("updater: update " + version + " available; waiting (session " +
                               (open == true ? "open" : "unknown") + ")");
        }
        retryTimer_ = std::make_unique<QTimer>();
        retryTimer_->setSingleShot(true);
        QObject::connect(retryTimer_.get(), &QTimer::timeout, retryTimer_.get(), [this, alive] {
            if (!alive.expired()) {
                fireRetry();
            }
        });
        // retryInterval is in seconds: the default 300 gives a 300000 ms single-shot timer, after
        // which the session is asked again.
        retryTimer_->start(static_cast<int>(retryInterval * 1000));
    });
}
