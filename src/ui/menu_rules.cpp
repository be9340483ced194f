/*
 * Pure predicates over a MenuState snapshot that decide which status menu actions are enabled.
 * They hold no state, so they can be re-evaluated each time the menu opens.
 */
#include "ui/menu_rules.h"

bool hubUsable(const MenuState& s) {
    // Demo mode, a hub still starting, and a switch or quit in progress all block data-changing
    // requests.
    return !s.demo && s.ready && s.hubRunning && !s.switching && !s.quitting;
}

bool startStopRule(const MenuState& s) {
    // Requires a known port, and forbids a hub that is running but not yet ready, which is one
    // still starting.
    return s.port.has_value() && !s.switching && !s.quitting && (s.ready || !s.hubRunning);
}

bool menuItemEnabled(const std::string& action, const MenuState& s) {
    if (action.empty()) {
        return false;
    }
    if (action == "toggleDemo") {
        return startStopRule(s);
    }
    if (action == "setPIN") {
        return hubUsable(s);
    }
    if (action == "toggleLAN") {
        // Switching off stays possible whatever the hub does; switching on needs a PIN.
        if (s.lanSwitchOn) {
            return !s.switching && !s.quitting;
        }
        // pinSet is optional: an unknown PIN state and a known missing PIN both keep LAN access
        // from being switched on.
        return hubUsable(s) && s.pinSet == true;
    }
    if (action == "backUpNow") {
        return hubUsable(s) && !s.backingUp;
    }
    if (action == "chooseBackupFolder") {
        return hubUsable(s);
    }
    if (action == "exportAllData") {
        return hubUsable(s) && !s.exporting;
    }
    if (action == "restoreFromBackup") {
        return !s.demo && startStopRule(s);
    }
    if (action == "checkForUpdates") {
        return !s.quitting && s.updaterPresent && s.updaterCanCheck;
    }
    if (action == "installUpdateNow") {
        return !s.quitting;
    }
    // Actions not listed above, such as open and quit, are always enabled.
    return true;
}
