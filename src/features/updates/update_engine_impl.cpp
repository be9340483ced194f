/*
 * Runs update cycles: it resolves the feed, fetches it and picks the newest item above the running
 * version. The item is then offered, downloaded silently or left alone, depending on who started
 * the cycle and the settings. Verification and unpacking run in the background and leave a staged
 * bundle that is swapped in only when the launcher quits. cycle_ holds the single running cycle,
 * and staged_ keeps one verified bundle across cycles. Callbacks that may outlive the engine check
 * a weak pointer to alive_. Every path ends in finish, which clears the cycle, tells the delegate,
 * then starts a user check queued during a background one.
 */
#include "features/updates/update_engine_impl.h"

#include "core/launcher_log.h"
#include "core/paths.h"
#include "features/updates/bundle_swap.h"
#include "features/updates/install_failure.h"
#include "features/updates/relaunch.h"
#include "features/updates/update_download.h"
#include "features/updates/update_errors.h"
#include "features/updates/update_ui.h"
#include "features/updates/version_compare.h"
#include "platform/background.h"
#include "platform/bundle_info.h"
#include "platform/main_thread.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace fs = std::filesystem;

namespace {
// An empty string when the bundle has no identifier.
std::string runningIdentifier() {
    return BundleInfo::string(Paths::bundleRoot(), "CFBundleIdentifier").value_or("");
}

std::string publicKey() {
    return BundleInfo::string(Paths::bundleRoot(), "OarlyPublicEDKey").value_or("");
}

// Also true for the empty string.
bool isBlank(const std::string& s) {
    return s.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Errors are ignored; a missing path is fine.
void removeQuietly(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

// Why `staged` can't go in at `installed` now, checked against the bundle installed there,
// which may have been replaced since the update was staged.
std::optional<std::string> installRefusal(const StagedUpdate& staged, const fs::path& installed) {
    // The staged bundle is checked first against the running identifier, its own version and the
    // installed bundle, and only then whether the swap itself can be made.
    if (auto refusal = stagedBundleRefusal(staged.bundle, runningIdentifier(), staged.item.version,
                                           installed)) {
        return refusal;
    }
    return swapRefusal(installed);
}

// A fresh, private folder for one download.
std::optional<fs::path> makeCycleFolder(std::string* error) {
    // If create_directories fails, mkdtemp is not tried and the message uses its error; otherwise
    // a failed mkdtemp reports errno. mkdtemp replaces the X's with a unique name and creates the
    // folder readable only by this user.
    std::error_code ec;
    fs::create_directories(UpdateEngineImpl::cacheFolder(), ec);
    std::string templ = (UpdateEngineImpl::cacheFolder() / "cycle-XXXXXX").string();
    if (ec || ::mkdtemp(templ.data()) == nullptr) {
        *error = "Can't create a folder in " + UpdateEngineImpl::cacheFolder().string() + ": " +
                 (ec ? ec.message() : std::string(std::strerror(errno)));
        return std::nullopt;
    }
    return fs::path(templ);
}
} // namespace

// The single-shot timer is restarted with checkInterval before each background check. The first
// check thus comes after firstCheckDelay and later ones every checkInterval.
UpdateEngineImpl::UpdateEngineImpl(UpdateEngineDelegate& delegate, UpdateUI& ui, Options options)
    : delegate_(delegate), ui_(ui), options_(std::move(options)) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        timer_.start(options_.checkInterval);
        checkForUpdatesInBackground();
    });
}

// Expires every weak pointer taken from alive_, so pending network, background and dialog
// callbacks do nothing once the engine is gone.
UpdateEngineImpl::~UpdateEngineImpl() {
    alive_.reset();
}

fs::path UpdateEngineImpl::cacheFolder() {
    return Paths::homeURL() / "Library/Caches/com.oarly.app/updates";
}

// Calling again after a success does nothing. The feed resolved here validates and stores
// feedURL_; each cycle resolves it again.
bool UpdateEngineImpl::start(std::string* error) {
    if (started_) {
        return true;
    }
    auto feed = resolveFeed();
    if (const auto* err = std::get_if<UpdateError>(&feed)) {
        if (error != nullptr) {
            *error = userMessage(*err);
        }
        return false;
    }
    feedURL_ = std::get<Feed>(feed).url;
    // Nothing staged survives a restart: a new process starts from a clean cache.
    removeQuietly(cacheFolder());
    started_ = true;
    reschedule();
    return true;
}

void UpdateEngineImpl::setAutomaticChecks(bool on) {
    if (on != autoChecks_) {
        autoChecks_ = on;
        reschedule();
    }
}

// Stops first, so toggling settings never leaves two schedules. The timer runs only when the
// engine is started and automatic checks are on.
void UpdateEngineImpl::reschedule() {
    timer_.stop();
    if (started_ && autoChecks_) {
        timer_.start(options_.firstCheckDelay);
    }
}

// Only a running background cycle queues the user's check. While a user-initiated cycle runs, or
// before start, beginCycle ignores the request.
void UpdateEngineImpl::checkForUpdates() {
    if (started_ && cycle_ && !cycle_->userInitiated) {
        // Asked for while a background check runs: show the user's check right after it.
        userCheckQueued_ = true;
        return;
    }
    beginCycle(true);
}

void UpdateEngineImpl::checkForUpdatesInBackground() {
    beginCycle(false);
}

std::variant<UpdateEngineImpl::Feed, UpdateError> UpdateEngineImpl::resolveFeed() {
    Feed feed;
    if (auto test = delegate_.feedURLString()) {
        feed = {*test, FeedOrigin::test};
    } else {
        feed = {BundleInfo::string(Paths::bundleRoot(), "OarlyFeedURL").value_or(""),
                FeedOrigin::bundle};
        if (isBlank(feed.url)) {
            return updateError(UpdateErrorCode::feedRefused,
                               "This copy of oarly has no update feed.");
        }
    }
    if (auto refusal = feedURLRefusal(feed.url, feed.origin)) {
        return updateError(UpdateErrorCode::feedRefused, "The update feed can't be used.",
                           *refusal);
    }
    return feed;
}

// One cycle at a time. cycle_ is set before the feed is resolved, so fail has a cycle to read.
void UpdateEngineImpl::beginCycle(bool userInitiated) {
    if (!started_ || cycle_) {
        return;
    }
    cycle_ = Cycle{userInitiated};
    auto feed = resolveFeed();
    if (const auto* err = std::get_if<UpdateError>(&feed)) {
        fail(*err);
        return;
    }
    cycle_->feed = std::get<Feed>(feed);
    std::weak_ptr<bool> alive = alive_;
    UpdateDownload::fetchText(nam_, cycle_->feed.url,
                              [this, alive](std::optional<std::string> body, std::string error) {
                                  // The engine may have been destroyed while the feed was
                                  // downloading.
                                  if (!alive.expired()) {
                                      feedArrived(std::move(body), error);
                                  }
                              });
}

void UpdateEngineImpl::feedArrived(std::optional<std::string> body, const std::string& error) {
    if (!body) {
        fail(updateError(UpdateErrorCode::feedDownload, "The update feed couldn't be downloaded.",
                         std::nullopt, error));
        return;
    }
    auto parsed = parseUpdateFeed(*body, cycle_->feed.url);
    if (const auto* reason = std::get_if<std::string>(&parsed)) {
        fail(updateError(UpdateErrorCode::feedUnreadable, "The update feed couldn't be read.",
                         *reason));
        return;
    }
    const std::string running = BundleInfo::shortVersion(Paths::bundleRoot());
    // The running version must parse, or newestItemAbove has nothing to compare against.
    if (!parseVersion(running)) {
        fail(updateError(UpdateErrorCode::badBundle, "This copy of oarly has no valid version.",
                         "CFBundleShortVersionString is \"" + running + "\"."));
        return;
    }
    auto newest = newestItemAbove(std::get<std::vector<UpdateItem>>(parsed), running);
    // No newer item is not treated as a failure: the delegate gets the noUpdate error, but no
    // error dialog is shown. Only a user check shows "up to date".
    if (!newest) {
        if (cycle_->userInitiated) {
            ui_.showUpToDate(running);
        }
        delegate_.didAbort(noUpdateError());
        finish(noUpdateError());
        return;
    }
    // The archive address is checked against where the feed came from before anything is offered.
    if (auto refusal = archiveURLRefusal(newest->archiveURL, cycle_->feed.origin)) {
        fail(updateError(UpdateErrorCode::archiveRefused,
                         "The update can't be downloaded from its address.", *refusal));
        return;
    }
    found(*newest);
}

// An item counts as staged only if both its version and its signature match the staged one.
bool UpdateEngineImpl::isStaged(const UpdateItem& item) const {
    return staged_ && staged_->item.version == item.version &&
           staged_->item.signature == item.signature;
}

void UpdateEngineImpl::found(const UpdateItem& item) {
    // Said before anything is offered or downloaded: without a key nothing could be installed.
    if (isBlank(publicKey())) {
        fail(noKeyError());
        return;
    }
    // A user check always offers, even an already staged item. A background check installs a
    // staged item on quit, or downloads silently when automatic downloads are on.
    if (cycle_->userInitiated) {
        offer(item);
    } else if (isStaged(item)) {
        ready(item);
    } else if (autoDownloads_) {
        download(item);
    } else {
        // A scheduled find is shown only when the delegate takes no charge of reminders, or
        // agrees to it now.
        const bool handle = !delegate_.supportsGentleScheduledUpdateReminders() ||
                            delegate_.shouldHandleShowingScheduledUpdate(item, false);
        // The delegate is told the decision either way.
        delegate_.willHandleShowingUpdate(handle, item, false);
        if (handle) {
            offer(item);
        } else {
            finish(std::nullopt);
        }
    }
}

void UpdateEngineImpl::offer(const UpdateItem& item) {
    // Marks the cycle as seen by the user, so later steps show progress and errors and ask the
    // delegate about postponing the restart.
    cycle_->shown = true;
    std::weak_ptr<bool> alive = alive_;
    ui_.showUpdateAvailable(item, BundleInfo::shortVersion(Paths::bundleRoot()),
                            [this, alive, item](UpdateUI::Choice choice) {
                                if (!alive.expired()) {
                                    answered(item, choice == UpdateUI::Choice::install);
                                }
                            });
}

void UpdateEngineImpl::answered(const UpdateItem& item, bool install) {
    // Sent for both answers, before either path continues.
    delegate_.didGiveUserAttention(item);
    if (!install) {
        delegate_.willFinishUpdateSession();
        finish(std::nullopt);
    } else if (isStaged(item)) {
        ready(item);
    } else {
        download(item);
    }
}

void UpdateEngineImpl::download(const UpdateItem& item) {
    // The key is read once here and captured, so verification uses the key present when the
    // download began.
    const std::string key = publicKey();
    std::string error;
    auto folder = makeCycleFolder(&error);
    if (!folder) {
        fail(updateError(UpdateErrorCode::archiveDownload, "The update couldn't be downloaded.",
                         std::nullopt, error));
        return;
    }
    const fs::path archive = *folder / "archive";
    // Captured at the start, so a download begun silently never shows progress.
    const bool showProgress = cycle_->shown;
    std::weak_ptr<bool> alive = alive_;
    auto progress = [this, alive, showProgress, item](int64_t received, int64_t total) {
        if (!alive.expired() && showProgress) {
            ui_.showProgress(item.displayVersion, received, total);
        }
    };
    auto done = [this, alive, item, archive, folder = *folder,
                 key](std::optional<UpdateDownload::Failure> failure) {
        if (alive.expired()) {
            return;
        }
        // Any failed transfer removes the cycle folder. An overlong body becomes wrongLength; any
        // other failure becomes archiveDownload, with the reason as the underlying error.
        if (failure) {
            removeQuietly(folder);
            fail(failure->tooLong
                     ? updateError(UpdateErrorCode::wrongLength,
                                   "The downloaded update has the wrong size.", failure->reason)
                     : updateError(UpdateErrorCode::archiveDownload,
                                   "The update couldn't be downloaded.", std::nullopt,
                                   failure->reason));
            return;
        }
        // Verifying and unpacking take seconds; the main thread stays free meanwhile.
        runInBackground([this, alive, item, archive, folder, key, id = runningIdentifier(),
                         installed = Paths::bundleRoot()] {
            // On error the folder is removed here on the background thread, before the result goes
            // back to the main thread.
            auto result = stageUpdate(item, archive, folder, key, id, installed);
            if (std::holds_alternative<UpdateError>(result)) {
                removeQuietly(folder);
            }
            postToMain([this, alive, result = std::move(result)]() mutable {
                if (!alive.expired()) {
                    stagingDone(std::move(result));
                }
            });
        });
    };
    if (showProgress) {
        ui_.showProgress(item.displayVersion, 0, item.length);
    }
    UpdateDownload::fetchToFile(nam_, item.archiveURL, archive, item.length, progress, done);
}

// Progress is hidden on success and failure alike.
void UpdateEngineImpl::stagingDone(std::variant<StagedUpdate, UpdateError> result) {
    if (cycle_->shown) {
        ui_.hideProgress();
    }
    if (const auto* err = std::get_if<UpdateError>(&result)) {
        fail(*err);
        return;
    }
    StagedUpdate staged = std::get<StagedUpdate>(std::move(result));
    // Only one bundle stays staged: a newer one removes the previous folder.
    if (staged_) {
        removeQuietly(staged_->folder);
    }
    staged_ = staged;
    ready(staged.item);
}

void UpdateEngineImpl::ready(const UpdateItem& item) {
    // finish runs before installNow, so the cycle is closed before the application may be asked to
    // terminate.
    if (cycle_->shown) {
        // The user asked to install: the restart is the delegate's to postpone.
        const bool postpone = delegate_.shouldPostponeRelaunch(item, installNowBlock());
        delegate_.willFinishUpdateSession();
        finish(std::nullopt);
        if (!postpone) {
            installNow();
        }
        return;
    }
    // The answer is not used: either way the update waits for the quit.
    delegate_.willInstallUpdateOnQuit(item, installNowBlock());
    finish(std::nullopt);
}

// Errors are shown only in user checks or cycles the user has seen; silent background failures
// reach only the delegate.
void UpdateEngineImpl::fail(const UpdateError& error) {
    if (cycle_->userInitiated || cycle_->shown) {
        ui_.hideProgress();
        ui_.showError(userMessage(error));
    }
    delegate_.didAbort(error);
    if (cycle_->shown) {
        delegate_.willFinishUpdateSession();
    }
    finish(error);
}

void UpdateEngineImpl::finish(const std::optional<UpdateError>& error) {
    // Cleared before the call: the delegate may start the next check from inside it.
    cycle_.reset();
    delegate_.didFinishUpdateCycle(error);
    // If the delegate started a cycle inside didFinishUpdateCycle, the queued user check waits for
    // that cycle's finish.
    if (userCheckQueued_ && !cycle_) {
        userCheckQueued_ = false;
        beginCycle(true);
    }
}

std::function<void()> UpdateEngineImpl::installNowBlock() {
    std::weak_ptr<bool> alive = alive_;
    return [this, alive] {
        if (!alive.expired()) {
            installNow();
        }
    };
}

void UpdateEngineImpl::installNow() {
    // Nothing to install unless a bundle is staged.
    if (!staged_) {
        return;
    }
    // What can fail before the quit is checked now: the coach keeps oarly and is told at once.
    if (auto refusal = installRefusal(*staged_, Paths::bundleRoot())) {
        LauncherLog::write("updater: install failed: " + *refusal);
        ui_.showError(installFailureMessage(staged_->item.displayVersion, *refusal));
        return;
    }
    // The swap waits for the quit, after the hub has stopped, so nothing of the old bundle is
    // still in use when its files go.
    relaunchOnInstall_ = true;
    // terminateApp is optional; without it the update still waits for a quit.
    if (options_.terminateApp) {
        options_.terminateApp();
    }
}

// Logged and recorded with its version, so the failure can be reported after the restart.
void UpdateEngineImpl::installFailed(const UpdateItem& item, const std::string& reason) {
    LauncherLog::write("updater: install failed: " + reason);
    InstallFailure::record(item.displayVersion, reason);
}

// The staged bundle is copied and cleared first, so it is never installed twice. It is checked
// again against the bundle now installed, then swapped in. The cycle folder is removed whether or
// not the swap succeeded.
void UpdateEngineImpl::installPendingOnQuit() {
    if (!staged_) {
        return;
    }
    const StagedUpdate staged = *staged_;
    staged_.reset();
    const fs::path installed = Paths::bundleRoot();
    auto refusal = installRefusal(staged, installed);
    if (!refusal) {
        refusal = options_.swap(staged.bundle, installed);
    }
    removeQuietly(staged.folder);
    if (refusal) {
        installFailed(staged.item, *refusal);
    } else {
        LauncherLog::write("updater: installed " + staged.item.displayVersion + " in " +
                           installed.string());
    }
    // The coach asked for a restart: oarly comes back, updated or as it was.
    if (relaunchOnInstall_) {
        // The helper waits for options_.relaunchAfterPid to exit; a failure to start it is only
        // logged.
        if (auto error = relaunchAfterExit(installed, options_.relaunchAfterPid)) {
            LauncherLog::write("updater: relaunch helper failed: " + *error);
        }
    }
}
