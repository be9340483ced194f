#include "app/app_delegate.h"
#include "core/launcher_log.h"
#include "core/paths.h"
#include "core/prefs.h"
#include "features/lan/lan_rules.h"
#include "features/updates/updater.h"
#include "platform/bundle_info.h"
#include "ui/desktop.h"
#include "ui/edit_menu.h"
#include "ui/login_item.h"
#include "ui/status_tray.h"

#include <QUrl>

void AppDelegate::installEditMenu() {
    ::installEditMenu();
}

void AppDelegate::setUpStatusButton() {
    if (tray != nullptr) {
        tray->setUpButton();
    }
}

std::vector<MenuItem*> AppDelegate::buildMenu() {
    builtItems_.clear();
    auto made = [this](std::string title, std::string action, std::string key = "") {
        auto m = std::make_unique<MenuItem>();
        m->title = std::move(title);
        m->action = std::move(action);
        m->key = std::move(key);
        builtItems_.push_back(std::move(m));
        return builtItems_.back().get();
    };
    auto separator = [this] {
        builtItems_.push_back(std::make_unique<MenuItem>(MenuItem::separatorItem()));
        return builtItems_.back().get();
    };
    std::vector<MenuItem*> menu;
    menu.push_back(&statusLine);
    restartItem.hidden = true;
    menu.push_back(&restartItem);
    menu.push_back(made("Open oarly", "openDashboard", "o"));
    menu.push_back(separator());
    menu.push_back(&lanItem);
    addressItem.indent = 1;
    addressItem.hidden = true;
    menu.push_back(&addressItem);
    menu.push_back(&pinItem);
    refreshLANItems();
    menu.push_back(separator());
    menu.push_back(&backupNowItem);
    menu.push_back(&lastBackupItem);
    menu.push_back(&chooseFolderItem);
    folderItem.indent = 1;
    menu.push_back(&folderItem);
    menu.push_back(&restoreItem);
    menu.push_back(&exportItem);
    refreshBackupItems();
    menu.push_back(separator());
    menu.push_back(&diagnosticsItem);
    loginItem.checked = loginEnabled();
    menu.push_back(&loginItem);
    demoItem.checked = demo;
    menu.push_back(&demoItem);
    menu.push_back(separator());
    menu.push_back(made("Show data folder", "showDataFolder"));
    menu.push_back(made("Show logs", "showLogs"));
    menu.push_back(made("Check for Updates\u2026", "checkForUpdates"));
    updateReadyItem.hidden = true;
    menu.push_back(&updateReadyItem);
    menu.push_back(made("oarly " + BundleInfo::shortVersion(), ""));
    menu.push_back(made("Quit oarly", "quitApp", "q"));
    return menu;
}

MenuState AppDelegate::menuState() const {
    MenuState s;
    s.demo = demo;
    s.ready = ready;
    s.hubRunning = hub.isRunning();
    s.switching = switching;
    s.quitting = quitting;
    s.port = port;
    s.pinSet = pinSet;
    s.lanSwitchOn = lanSwitchOn(lan, Prefs::allowLAN(), s.hubRunning);
    s.backingUp = backingUp;
    s.exporting = exporting;
    s.updaterPresent = updater != nullptr;
    s.updaterCanCheck = updater != nullptr && updater->canCheckForUpdates();
    return s;
}

bool AppDelegate::validateMenuItem(const MenuItem& item) const {
    return menuItemEnabled(item.action, menuState());
}

bool AppDelegate::loginEnabled() const {
    return LoginItem::enabled();
}

void AppDelegate::toggleLogin() {
    if (LoginItem::enabled()) {
        if (auto error = LoginItem::unregisterEntry()) {
            LauncherLog::write("open at login: unregister failed: " + *error);
        } else {
            LauncherLog::write("open at login off");
        }
    } else {
        auto launcher = Paths::bundleRoot() / "Contents/MacOS/oarly";
        if (auto error = LoginItem::registerEntry(launcher)) {
            LauncherLog::write("open at login: register failed: " + *error);
        } else {
            LauncherLog::write("open at login on");
        }
    }
    loginItem.checked = LoginItem::enabled();
    itemsChanged();
}

namespace {
void openFolder(Desktop& desktop, const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    desktop.openURL(
        QUrl::fromLocalFile(QString::fromStdString(folder.string())).toString().toStdString());
}
} // namespace

void AppDelegate::showDataFolder() {
    openFolder(desktop, Paths::dataDir(demo));
}

void AppDelegate::showLogs() {
    openFolder(desktop, Paths::logsDir());
}

void AppDelegate::alert(const std::string& text) {
    if (testMode()) {
        LauncherLog::write("alert: " + text);
        return;
    }
    Alert a;
    a.message = text;
    a.buttons = {"OK"};
    desktop.runAlert(a);
}
