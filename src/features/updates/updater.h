#pragma once

#include "features/updates/update_engine.h"

#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

// How the updater runs: the bundle's feed, not at all, or a test feed.
struct UpdaterMode {
    enum class Kind { normal, off, testFeed };
    Kind kind = Kind::normal;
    std::string feedURL; // testFeed only

    bool operator==(const UpdaterMode&) const = default;
};

// normal outside test mode; in test mode a test feed from OARLY_APP_TEST_FEED, else off.
UpdaterMode updaterMode(bool testMode, const std::map<std::string, std::string>& env);
// A scheduled update is shown only when the hub said no session is open.
bool shouldShowScheduledUpdate(std::optional<bool> sessionOpen);

// The launcher's side of the update engine: scheduled updates wait for a closed session, and a
// downloaded update waits for the next quit (or "Update ready – restart to install").
class Updater : public UpdateEngineDelegate {
  public:
    using SessionCheck = std::function<void(std::function<void(std::optional<bool>)>)>;
    using EngineFactory = std::function<std::unique_ptr<UpdateEngine>(UpdateEngineDelegate&)>;

    Updater(UpdaterMode mode, std::function<void(bool)> onPendingChange, SessionCheck sessionCheck,
            EngineFactory makeEngine);
    ~Updater() override;
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    bool canCheckForUpdates() const;
    void checkForUpdates();
    void installNow();
    bool pending() const { return pending_; }
    // The application quits: a pending update is installed now.
    void installPendingOnQuit();

    // The engine's questions and reports.
    std::optional<std::string> feedURLString() override;
    bool willInstallUpdateOnQuit(const UpdateItem& item, std::function<void()> installNow) override;
    bool shouldPostponeRelaunch(const UpdateItem& item, std::function<void()> installNow) override;
    void didAbort(const UpdateError& error) override;
    void didFinishUpdateCycle(const std::optional<UpdateError>& error) override;
    bool supportsGentleScheduledUpdateReminders() override { return true; }
    bool shouldHandleShowingScheduledUpdate(const UpdateItem&, bool) override { return false; }
    void willHandleShowingUpdate(bool handleShowing, const UpdateItem& item,
                                 bool alreadyInstalling) override;
    void didGiveUserAttention(const UpdateItem& item) override;
    void willFinishUpdateSession() override;

    void markPending(const UpdateItem& item, std::function<void()> block);
    void showWaitingUpdateIfNoSession();

    // Tests drive the retry clock themselves.
    bool retryScheduled() const { return retryTimer_ != nullptr; }
    void fireRetry();
    const std::optional<std::string>& waitingUpdate() const { return waitingUpdate_; }
    double retryInterval = 300;

  private:
    UpdaterMode mode_;
    std::function<void(bool)> onPendingChange_;
    std::unique_ptr<UpdateEngine> controller_;
    std::function<void()> installBlock_;
    bool pending_ = false;
    SessionCheck sessionCheck_;
    std::optional<std::string> waitingUpdate_;
    std::unique_ptr<QTimer> retryTimer_;
    bool loggedWaiting_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    void cancelRetry();
};
