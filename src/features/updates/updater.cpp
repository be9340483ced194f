#include "features/updates/updater.h"

#include "core/launcher_log.h"

Updater::Updater(UpdaterMode mode, std::function<void(bool)> onPendingChange,
                 std::function<void(std::function<void(std::optional<bool>)>)> sessionCheck)
    : mode_(std::move(mode)), onPendingChange_(std::move(onPendingChange)),
      sessionCheck_(std::move(sessionCheck)) {
    if (mode_.kind == UpdaterMode::Kind::off) {
        LauncherLog::write("updater: off (test mode)");
    }
}

Updater::~Updater() = default;

bool Updater::canCheckForUpdates() const {
    return false;
}

void Updater::checkForUpdates() {
    LauncherLog::write("updater: off; not checking");
}

void Updater::installNow() {}

UpdaterMode updaterMode(bool testMode, const std::map<std::string, std::string>& env) {
    if (!testMode) {
        return {UpdaterMode::Kind::normal, ""};
    }
    auto it = env.find("OARLY_APP_TEST_FEED");
    if (it == env.end() || it->second.empty()) {
        return {UpdaterMode::Kind::off, ""};
    }
    return {UpdaterMode::Kind::testFeed, it->second};
}

bool shouldShowScheduledUpdate(std::optional<bool> sessionOpen) {
    return sessionOpen == false;
}
