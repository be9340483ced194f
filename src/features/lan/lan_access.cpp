/*
 * Controls whether the hub is reachable from iPads and phones on the local network. The hub
 * lifecycle calls (hubStarting, hubReady, hubExited, adminStatus) update state_. refreshLANItems
 * turns state_, the allowLAN preference and the host into the menu items. Turning the switch saves
 * the preference and restarts the hub through rebindHub. applyRememberedLAN may do the same
 * restart once, as rememberedLANAction decides.
 */
#include "features/lan/lan_access.h"

#include "core/launcher_log.h"
#include "core/prefs.h"
#include "features/lan/lan_address.h"
#include "features/lan/lan_rules.h"
#include "hub/sessions.h"
#include "ui/desktop.h"
#include "ui/menu_rules.h"

LanAccess::LanAccess(HubHost& host) : host_(host) {
    addressItem_.indent = 1;
    addressItem_.hidden = true;
}

void LanAccess::hubStarting() {
    state_.lan = false;
}

void LanAccess::hubReady(const std::optional<std::string>& healthBody) {
    // A demo hub is never shown as on the LAN, whatever its health report says.
    state_.lan = host_.isDemo() ? false : healthReportsLAN(healthBody);
    refreshLANItems();
}

void LanAccess::hubExited() {
    // Whether a PIN is set stays unknown until the next admin status arrives.
    state_.pinSet.reset();
}

void LanAccess::restartRequested() {
    state_.lan = false;
    refreshLANItems();
}

void LanAccess::adminStatus(bool pinSet) {
    state_.pinSet = pinSet;
    refreshLANItems();
    applyRememberedLAN();
}

void LanAccess::resetLANState() {
    state_.lan = false;
    state_.lanNoPinLogged = false;
    state_.rememberedLANTried = false;
    state_.lanStuckLogged = false;
    state_.pinSet.reset();
}

bool LanAccess::lanSwitchOn() const {
    return ::lanSwitchOn(state_.lan, Prefs::allowLAN(), host_.hubRunning());
}

void LanAccess::refreshLANItems() {
    const bool running = host_.hubRunning();
    const auto port = host_.hubPort();
    lanItem_.checked = lanSwitchOn();
    pinItem_.title = state_.pinSet == true ? "Change coach PIN\u2026" : "Set coach PIN\u2026";
    std::optional<std::string> text;
    // The address is shown only for a running, non-demo hub on the LAN with a known port;
    // otherwise the item is hidden with an empty title.
    if (state_.lan && running && !host_.isDemo() && port) {
        text = lanAddressText(lanIPv4(), *port);
    }
    addressItem_.title = text.value_or("");
    addressItem_.hidden = !text.has_value();
    host_.itemsChanged();
}

void LanAccess::toggleLAN() {
    // Read before the guards: turning on needs a ready, non-demo hub with a PIN set, while turning
    // off is allowed without them.
    const bool current = lanSwitchOn();
    if (host_.isQuitting() || host_.isSwitching() || !host_.hubPort()) {
        return;
    }
    if (!current && (host_.isDemo() || !host_.hubReady() || state_.pinSet != true)) {
        return;
    }
    if (host_.hubRunning() && host_.url()) {
        std::optional<bool> open = sessionOpen(*host_.url(), "allow iPads");
        // No answer counts like an open session, so the coach is still asked before the restart.
        if (open != false) {
            Alert a;
            a.message = "A session is open. End it and restart?";
            a.buttons = {"End session and restart", "Cancel"};
            if (host_.desktop().runAlert(a) != alertFirstButton) {
                LauncherLog::write("allow iPads and phones: cancelled (session open)");
                return;
            }
            if (host_.isQuitting() || host_.isSwitching()) {
                return;
            }
            host_.endSession("allow iPads");
        }
    }
    // The preference is saved and the remembered attempt is reset before the restart.
    Prefs::setAllowLAN(!current);
    state_.rememberedLANTried = false;
    LauncherLog::write(!current ? "allow iPads and phones on" : "allow iPads and phones off");
    rebindHub(!current);
}

// The argument is not read. The hub stops once its backup has finished and starts again, and the
// items are refreshed unless a quit began meanwhile.
void LanAccess::rebindHub(bool) {
    host_.beginHubSwap("Starting\u2026");
    std::weak_ptr<bool> alive = alive_;
    host_.finishBackupThenStop([this, alive] {
        if (alive.expired()) {
            return;
        }
        host_.endHubSwap();
        if (!host_.isQuitting()) {
            host_.startSwappedHub();
            refreshLANItems();
        }
        host_.itemsChanged();
    });
}

void LanAccess::applyRememberedLAN() {
    // An unknown PIN state, a hub already on the LAN or a switch in progress means there is
    // nothing to apply yet.
    if (host_.isDemo() || state_.lan || host_.isSwitching() || host_.isQuitting() ||
        !host_.hubReady() || !state_.pinSet) {
        return;
    }
    switch (rememberedLANAction(Prefs::allowLAN(), *state_.pinSet, host_.isDemo(),
                                state_.rememberedLANTried)) {
    case RememberedLAN::none:
        return;
    case RememberedLAN::rebind:
        state_.rememberedLANTried = true;
        LauncherLog::write("allow iPads and phones: remembered on");
        rebindHub(true);
        return;
    // The no-PIN and stuck notices are each logged once until their flags are reset.
    case RememberedLAN::noPin:
        if (!state_.lanNoPinLogged) {
            state_.lanNoPinLogged = true;
            LauncherLog::write("allow iPads and phones: remembered on, but no coach PIN; staying "
                               "on 127.0.0.1");
        }
        return;
    case RememberedLAN::stuck:
        if (!state_.lanStuckLogged) {
            state_.lanStuckLogged = true;
            LauncherLog::write("allow iPads and phones: the hub stayed on 127.0.0.1 after the "
                               "move; not retrying");
        }
        return;
    }
}

void LanAccess::copyAddress() {
    const auto port = host_.hubPort();
    if (!port) {
        return;
    }
    auto ip = lanIPv4();
    if (!ip) {
        return;
    }
    host_.desktop().copyText("http://" + *ip + ":" + std::to_string(*port));
    LauncherLog::write("address copied");
}

bool LanAccess::validateMenuItem(const MenuItem& item) const {
    MenuState s = hubMenuState(host_);
    s.pinSet = state_.pinSet;
    s.lanSwitchOn = lanSwitchOn();
    return menuItemEnabled(item.action, s);
}

void LanAccess::perform(const std::string& action) {
    if (action == "toggleLAN") {
        toggleLAN();
    } else if (action == "copyAddress") {
        copyAddress();
    } else if (action == "setPIN") {
        setPIN();
    }
}

void LanAccess::menuWillOpen() {
    refreshLANItems();
}
