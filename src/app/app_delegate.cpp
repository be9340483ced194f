#include "app/app_delegate.h"

#include "core/test_mode.h"
#include "features/updates/update_ui.h"
#include "features/updates/updater.h"
#include "hub/request_client.h"
#include "ui/desktop.h"
#include "ui/status_tray.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <unistd.h>

namespace {
MenuItem item(std::string title, std::string action) {
    MenuItem m;
    m.title = std::move(title);
    m.action = std::move(action);
    return m;
}
} // namespace

AppDelegate::AppDelegate(const std::vector<std::string>& arguments, Desktop& desktop,
                         QObject* parent)
    : QObject(parent),
      // Log lines are written unbuffered, so nothing is lost by leaving without unwinding;
      // unwinding could race with background threads that are still waiting on children.
      exitProcess([](int code) {
          std::fflush(nullptr);
          ::_exit(code);
      }),
      desktop(desktop), statusLine(item("Starting\u2026", "")),
      restartItem(item("Restart oarly", "restartHub")),
      loginItem(item("Open at login", "toggleLogin")),
      demoItem(item("Demo mode (pretend rowers)", "toggleDemo")),
      demo(std::find(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end(), "--demo") !=
           arguments.end()),
      lanItem(item("Allow iPads and phones", "toggleLAN")), addressItem(item("", "copyAddress")),
      pinItem(item("Set coach PIN\u2026", "setPIN")),
      backupNowItem(item("Back up now", "backUpNow")),
      lastBackupItem(item("Last backup: never", "")),
      chooseFolderItem(item("Choose backup folder\u2026", "chooseBackupFolder")),
      folderItem(item("", "")), restoreItem(item("Restore from backup\u2026", "restoreFromBackup")),
      exportItem(item("Export all data\u2026", "exportAllData")),
      diagnosticsItem(item("Save diagnostics\u2026", "saveDiagnostics")),
      updateReadyItem(item("Update ready \u2013 restart to install", "installUpdateNow")) {
    addressItem.indent = 1;
    addressItem.hidden = true;
    folderItem.indent = 1;
    restartItem.hidden = true;
    updateReadyItem.hidden = true;
}

AppDelegate::~AppDelegate() {
    *alive_ = false;
}

bool AppDelegate::testMode() const {
    return appTestMode();
}

std::optional<std::string> AppDelegate::url() const {
    return hubBaseURL(port);
}

double AppDelegate::idleRefresh() const {
    return testMode() ? 2 : 60;
}

std::optional<HttpRequest> AppDelegate::hubRequest(const std::string& method,
                                                   const std::string& path,
                                                   const std::optional<nlohmann::json>& json,
                                                   double timeout) const {
    return ::hubRequest(url(), method, path, json, timeout);
}

void AppDelegate::itemsChanged() {
    if (tray != nullptr) {
        tray->itemsChanged();
    }
}

void AppDelegate::perform(const std::string& action) {
    static const std::map<std::string, void (AppDelegate::*)()> actions = {
        {"restartHub", &AppDelegate::restartHub},
        {"openDashboard", &AppDelegate::openDashboard},
        {"toggleLAN", &AppDelegate::toggleLAN},
        {"copyAddress", &AppDelegate::copyAddress},
        {"setPIN", &AppDelegate::setPIN},
        {"backUpNow", &AppDelegate::backUpNow},
        {"chooseBackupFolder", &AppDelegate::chooseBackupFolder},
        {"restoreFromBackup", &AppDelegate::restoreFromBackup},
        {"exportAllData", &AppDelegate::exportAllData},
        {"saveDiagnostics", &AppDelegate::saveDiagnostics},
        {"toggleLogin", &AppDelegate::toggleLogin},
        {"toggleDemo", &AppDelegate::toggleDemo},
        {"showDataFolder", &AppDelegate::showDataFolder},
        {"showLogs", &AppDelegate::showLogs},
        {"checkForUpdates", &AppDelegate::checkForUpdates},
        {"installUpdateNow", &AppDelegate::installUpdateNow},
        {"quitApp", &AppDelegate::quitApp},
    };
    auto it = actions.find(action);
    if (it != actions.end()) {
        (this->*(it->second))();
        itemsChanged();
    }
}
