/*
 * Builds the status menu and routes validation and actions to the section that owns each item.
 * buildMenu refreshes each feature's items and adds them, section by section, to StatusMenu.
 * validateMenuItem and perform then go through StatusMenu, which reaches OwnItems for the status,
 * restart, open, version and quit items.
 */
#include "app/app_delegate.h"
#include "core/paths.h"
#include "platform/bundle_info.h"
#include "ui/edit_menu.h"
#include "ui/menu_rules.h"
#include "ui/status_tray.h"

void AppDelegate::installEditMenu() {
    ::installEditMenu();
}

void AppDelegate::setUpStatusButton() {
    if (tray != nullptr) {
        tray->setUpButton();
    }
}

std::vector<MenuItem*> AppDelegate::buildMenu() {
    // Clearing first lets buildMenu run again without duplicating sections, and the restart item
    // is hidden anew.
    menu_.clear();
    restartItem.hidden = true;
    // The version title is read from the bundle each time the menu is built.
    versionItem_ = MenuItem::titled("oarly " + BundleInfo::shortVersion(Paths::bundleRoot()));
    lan_.refreshLANItems();
    backups_.refreshBackupItems();
    shell_.refresh();
    demoMode_.refresh();

    menu_.add(ownItems_, {&statusLine, &restartItem, &openItem_});
    menu_.addSeparator();
    menu_.add(lan_, lan_.menuItems());
    menu_.addSeparator();
    menu_.add(backups_, backups_.menuItems());
    menu_.add(restore_, restore_.menuItems());
    menu_.add(export_, export_.menuItems());
    menu_.addSeparator();
    menu_.add(diagnostics_, diagnostics_.menuItems());
    menu_.add(shell_, shell_.loginItems());
    menu_.add(demoMode_, demoMode_.menuItems());
    menu_.addSeparator();
    menu_.add(shell_, shell_.folderItems());
    menu_.add(updates_, updates_.menuItems());
    menu_.add(ownItems_, {&versionItem_, &quitItem_});
    return menu_.items();
}

bool AppDelegate::validateMenuItem(const MenuItem& item) const {
    return menu_.validateMenuItem(item);
}

void AppDelegate::perform(const std::string& action) {
    // The result of perform decides whether the tray is told that items changed.
    if (menu_.perform(action)) {
        itemsChanged();
    }
}

void AppDelegate::menuWillOpen() {
    menu_.menuWillOpen();
}

void AppDelegate::menuDidClose() {
    menu_.menuDidClose();
}

bool AppDelegate::OwnItems::validateMenuItem(const MenuItem& item) const {
    // Own items are enabled from a snapshot of hub state taken by hubMenuState.
    return menuItemEnabled(item.action, hubMenuState(app_));
}

void AppDelegate::OwnItems::perform(const std::string& action) {
    if (action == "restartHub") {
        app_.restartHub();
    } else if (action == "openDashboard") {
        app_.openDashboard();
    } else if (action == "quitApp") {
        app_.quitApp();
    }
}

// Opening and closing of the menu are forwarded to StatusRefresh.
void AppDelegate::OwnItems::menuWillOpen() {
    app_.statusRefresh_.menuWillOpen();
}

void AppDelegate::OwnItems::menuDidClose() {
    app_.statusRefresh_.menuDidClose();
}
