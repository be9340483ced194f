#pragma once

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

class Updater {
  public:
    Updater(UpdaterMode mode, std::function<void(bool)> onPendingChange,
            std::function<void(std::function<void(std::optional<bool>)>)> sessionCheck);
    ~Updater();

    bool canCheckForUpdates() const;
    void checkForUpdates();
    void installNow();
    bool pending() const { return pending_; }

  private:
    UpdaterMode mode_;
    std::function<void(bool)> onPendingChange_;
    std::function<void(std::function<void(std::optional<bool>)>)> sessionCheck_;
    bool pending_ = false;
};

// normal outside test mode; in test mode a test feed from OARLY_APP_TEST_FEED, else off.
UpdaterMode updaterMode(bool testMode, const std::map<std::string, std::string>& env);
// A scheduled update is shown only when the hub said no session is open.
bool shouldShowScheduledUpdate(std::optional<bool> sessionOpen);
