#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// One release offered by the update feed.
struct UpdateItem {
    std::string version;        // compared with the running CFBundleShortVersionString
    std::string displayVersion; // shown to people; the version when the feed gives none
    std::string notes;          // plain text
    std::string archiveURL;     // absolute
    std::string signature;      // base64 Ed25519 signature of the whole archive
    int64_t length = 0;         // archive size in bytes
};

inline constexpr const char* updateErrorDomain = "com.oarly.update";

// Codes of updateErrorDomain. noUpdate is the one callers recognise; the others are for logs.
enum class UpdateErrorCode : int {
    noUpdate = 1001,
    feedRefused = 2001, // no feed, or an address that is not allowed
    feedDownload = 2002,
    feedUnreadable = 2003,
    noKey = 3001, // this copy has no usable public key
    archiveRefused = 3002,
    archiveDownload = 3003,
    wrongLength = 3004,
    badSignature = 3005,
    unpack = 3006,
    badBundle = 3007,
};

struct UpdateError {
    std::string domain = updateErrorDomain;
    int code = 0;
    std::string description;
    std::optional<std::string> failureReason;
    std::optional<std::string> underlying; // description of the error that caused this one
};

// Answered by the updater wrapper. Every call arrives on the main thread.
class UpdateEngineDelegate {
  public:
    virtual ~UpdateEngineDelegate() = default;
    // A test feed address, or nullopt for the bundle's own feed.
    virtual std::optional<std::string> feedURLString() = 0;
    // A background download is staged and installs on quit; installNow installs it at once.
    // The answer says whether the delegate tells the user; the engine has nothing of its own
    // to show then, so either way the update waits for the quit.
    virtual bool willInstallUpdateOnQuit(const UpdateItem& item,
                                         std::function<void()> installNow) = 0;
    // The user chose to install; true postpones the restart until installNow is called.
    virtual bool shouldPostponeRelaunch(const UpdateItem& item,
                                        std::function<void()> installNow) = 0;
    virtual void didAbort(const UpdateError& error) = 0;
    virtual void didFinishUpdateCycle(const std::optional<UpdateError>& error) = 0;
    // true: updates found by scheduled checks are shown only when the delegate agrees.
    virtual bool supportsGentleScheduledUpdateReminders() = 0;
    virtual bool shouldHandleShowingScheduledUpdate(const UpdateItem& item,
                                                    bool immediateFocus) = 0;
    virtual void willHandleShowingUpdate(bool handleShowing, const UpdateItem& item,
                                         bool alreadyInstalling) = 0;
    // The user answered the update dialog.
    virtual void didGiveUserAttention(const UpdateItem& item) = 0;
    // A session that showed an update to the user is over.
    virtual void willFinishUpdateSession() = 0;
};

class UpdateEngine {
  public:
    virtual ~UpdateEngine() = default;
    // false with a reason when there is no acceptable feed.
    virtual bool start(std::string* error) = 0;
    virtual std::optional<std::string> feedURL() const = 0;
    // Started and not in the middle of a check or download.
    virtual bool canCheckForUpdates() const = 0;
    // User-initiated: shows the update dialogs.
    virtual void checkForUpdates() = 0;
    virtual void checkForUpdatesInBackground() = 0;
    virtual void setAutomaticChecks(bool on) = 0;
    virtual void setAutomaticDownloads(bool on) = 0;
    // Called by the launcher as it quits, after the hub has stopped: installs a staged update,
    // and starts the new launcher when installNow asked for the restart.
    virtual void installPendingOnQuit() = 0;
};
