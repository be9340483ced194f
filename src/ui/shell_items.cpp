/*
 * Carries out the menu's desktop commands: toggling the login entry, and opening the data or logs
 * folder through the desktop's openURL. perform maps an action name to one of them and ignores any
 * other name. The login item's check mark is read again from LoginItem after each toggle and each
 * time the menu opens, so it follows changes made outside the menu.
 */
#include "ui/shell_items.h"

#include "core/launcher_log.h"
#include "core/paths.h"
#include "ui/desktop.h"
#include "ui/login_item.h"
#include "ui/menu_rules.h"

#include <QUrl>

namespace {
// The folder is created first, with failure ignored through the error code, so opening works even
// before anything was written there; it is then opened as a file URL.
void openFolder(Desktop& desktop, const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    desktop.openURL(
        QUrl::fromLocalFile(QString::fromStdString(folder.string())).toString().toStdString());
}
} // namespace

ShellItems::ShellItems(Desktop& desktop, std::function<bool()> demo, std::function<void()> changed)
    : desktop_(desktop), demo_(std::move(demo)), changed_(std::move(changed)) {}

bool ShellItems::loginEnabled() const {
    return LoginItem::enabled();
}

void ShellItems::toggleLogin() {
    if (LoginItem::enabled()) {
        if (auto error = LoginItem::unregisterEntry()) {
            LauncherLog::write("open at login: unregister failed: " + *error);
        } else {
            LauncherLog::write("open at login off");
        }
    } else {
        // The entry is registered for this fixed path under the bundle root.
        auto launcher = Paths::bundleRoot() / "Contents/MacOS/oarly";
        if (auto error = LoginItem::registerEntry(launcher)) {
            LauncherLog::write("open at login: register failed: " + *error);
        } else {
            LauncherLog::write("open at login on");
        }
    }
    // The check mark is read back rather than set from the branch taken, so a failed register or
    // unregister still shows the real state; changed_ then tells the owner.
    loginItem_.checked = LoginItem::enabled();
    changed_();
}

void ShellItems::showDataFolder() {
    openFolder(desktop_, Paths::dataDir(demo_()));
}

void ShellItems::showLogs() {
    openFolder(desktop_, Paths::logsDir());
}

// The shared rules get a default MenuState, so none of the app's current state enters into these
// items' enabling.
bool ShellItems::validateMenuItem(const MenuItem& item) const {
    return menuItemEnabled(item.action, MenuState{});
}

void ShellItems::perform(const std::string& action) {
    if (action == "toggleLogin") {
        toggleLogin();
    } else if (action == "showDataFolder") {
        showDataFolder();
    } else if (action == "showLogs") {
        showLogs();
    }
}

void ShellItems::refresh() {
    loginItem_.checked = loginEnabled();
}

void ShellItems::menuWillOpen() {
    refresh();
}
