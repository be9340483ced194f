#pragma once

#include "features/updates/bundle_swap.h"
#include "features/updates/update_engine.h"
#include "features/updates/update_feed.h"
#include "features/updates/update_stage.h"

#include <QNetworkAccessManager>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <unistd.h>
#include <variant>

class UpdateUI;

// The update engine: reads the feed, downloads, verifies and stages an update, and swaps the
// bundle when the launcher quits. One check at a time; main thread only.
class UpdateEngineImpl final : public UpdateEngine {
  public:
    struct Options {
        // Quits the application through its normal path (which calls installPendingOnQuit).
        std::function<void()> terminateApp;
        // The process whose end the relaunch helper waits for.
        pid_t relaunchAfterPid = ::getpid();
        std::chrono::milliseconds firstCheckDelay = std::chrono::minutes(5);
        std::chrono::milliseconds checkInterval = std::chrono::hours(24);
        // Puts the staged bundle in place of the installed one; the reason when it cannot.
        std::function<std::optional<std::string>(const std::filesystem::path& staged,
                                                 const std::filesystem::path& installed)>
            swap = swapBundle;
    };

    UpdateEngineImpl(UpdateEngineDelegate& delegate, UpdateUI& ui, Options options);
    ~UpdateEngineImpl() override;
    UpdateEngineImpl(const UpdateEngineImpl&) = delete;
    UpdateEngineImpl& operator=(const UpdateEngineImpl&) = delete;

    bool start(std::string* error) override;
    std::optional<std::string> feedURL() const override { return feedURL_; }
    bool canCheckForUpdates() const override { return started_ && !cycle_; }
    void checkForUpdates() override;
    void checkForUpdatesInBackground() override;
    void setAutomaticChecks(bool on) override;
    void setAutomaticDownloads(bool on) override { autoDownloads_ = on; }
    void installPendingOnQuit() override;

    // Downloads and staged updates live here; emptied at every start.
    static std::filesystem::path cacheFolder();

  private:
    struct Feed {
        std::string url;
        FeedOrigin origin;
    };
    struct Cycle {
        bool userInitiated;
        Feed feed{};
        bool shown = false; // the update dialog has been shown in this cycle
    };

    std::variant<Feed, UpdateError> resolveFeed();
    void beginCycle(bool userInitiated);
    void feedArrived(std::optional<std::string> body, const std::string& error);
    void found(const UpdateItem& item);
    void offer(const UpdateItem& item);
    void answered(const UpdateItem& item, bool install);
    void download(const UpdateItem& item);
    void stagingDone(std::variant<StagedUpdate, UpdateError> result);
    void ready(const UpdateItem& item);
    void fail(const UpdateError& error);
    void finish(const std::optional<UpdateError>& error);
    void reschedule();
    std::function<void()> installNowBlock();
    void installNow();
    // Logs and keeps a failed install for the next launch.
    void installFailed(const UpdateItem& item, const std::string& reason);
    bool isStaged(const UpdateItem& item) const;

    UpdateEngineDelegate& delegate_;
    UpdateUI& ui_;
    Options options_;
    QNetworkAccessManager nam_;
    QTimer timer_;
    bool started_ = false;
    bool autoChecks_ = true;
    bool autoDownloads_ = false;
    bool userCheckQueued_ = false;
    bool relaunchOnInstall_ = false;
    std::optional<std::string> feedURL_;
    std::optional<Cycle> cycle_;
    std::optional<StagedUpdate> staged_;
    // Expires first on destruction; queued callbacks check it before touching the engine.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
