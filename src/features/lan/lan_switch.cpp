/*
 * AppDelegate's side of the LAN switch. refreshLANItems redraws the check mark, the PIN title and
 * the address line from the current flags. toggleLAN and applyRememberedLAN both end in rebindHub,
 * which starts the swapped hub from a callback once the old one has stopped. The switching and
 * quitting flags keep both entry points from starting a swap during another one or during quit.
 */
#include "app/app_delegate.h"
#include "core/launcher_log.h"
#include "core/prefs.h"
#include "features/lan/lan_address.h"
#include "features/lan/lan_rules.h"
#include "hub/sessions.h"
#include "ui/desktop.h"

void AppDelegate::refreshLANItems() {
    const bool running = hub.isRunning();
    lanItem.checked = lanSwitchOn(lan, Prefs::allowLAN(), running);
    pinItem.title = pinSet == true ? "Change coach PIN\u2026" : "Set coach PIN\u2026";
    std::optional<std::string> text;
    // The address line shows only when the hub listens on the network, is running, is not a demo
    // and has a port; otherwise it is hidden with an empty title.
    if (lan && running && !demo && port) {
        text = lanAddressText(lanIPv4(), *port);
    }
    addressItem.title = text.value_or("");
    addressItem.hidden = !text.has_value();
    itemsChanged();
}

void AppDelegate::toggleLAN() {
    const bool current = lanSwitchOn(lan, Prefs::allowLAN(), hub.isRunning());
    if (quitting || switching || !port) {
        return;
    }
    // Turning on needs a ready, non-demo hub and a PIN known to be set; turning off passes this
    // check whatever those are.
    if (!current && (demo || !ready || pinSet != true)) {
        return;
    }
    if (hub.isRunning() && url()) {
        std::optional<bool> open = sessionOpen(*url(), "allow iPads");
        // An unknown answer (nullopt) counts as an open session, so the coach is asked in that
        // case too.
        if (open != false) {
            Alert a;
            a.message = "A session is open. End it and restart?";
            a.buttons = {"End session and restart", "Cancel"};
            if (desktop.runAlert(a) != alertFirstButton) {
                LauncherLog::write("allow iPads and phones: cancelled (session open)");
                return;
            }
            // The flags are checked again because they may have changed while the alert was up.
            if (quitting || switching) {
                return;
            }
            endSession("allow iPads");
        }
    }
    Prefs::setAllowLAN(!current);
    // A new choice by the coach earns the remembered choice a fresh attempt.
    rememberedLANTried = false;
    LauncherLog::write(!current ? "allow iPads and phones on" : "allow iPads and phones off");
    rebindHub(!current);
}

void AppDelegate::rebindHub(bool) {
    beginHubSwap("Starting\u2026");
    // The callback may run after this object is gone; the weak pointer to alive_ expires then and
    // turns the callback into a no-op.
    std::weak_ptr<bool> alive = alive_;
    finishBackupThenStop([this, alive] {
        if (alive.expired()) {
            return;
        }
        switching = false;
        if (!quitting) {
            startSwappedHub();
            refreshLANItems();
        }
        itemsChanged();
    });
}

void AppDelegate::applyRememberedLAN() {
    // An empty pinSet means the hub has not reported its PIN state yet, so nothing is decided
    // until it does.
    if (demo || lan || switching || quitting || !ready || !pinSet) {
        return;
    }
    switch (rememberedLANAction(Prefs::allowLAN(), *pinSet, demo, rememberedLANTried)) {
    case RememberedLAN::none:
        return;
    case RememberedLAN::rebind:
        rememberedLANTried = true;
        LauncherLog::write("allow iPads and phones: remembered on");
        rebindHub(true);
        return;
    case RememberedLAN::noPin:
        if (!lanNoPinLogged) {
            lanNoPinLogged = true;
            LauncherLog::write("allow iPads and phones: remembered on, but no coach PIN; staying "
                               "on 127.0.0.1");
        }
        return;
    case RememberedLAN::stuck:
        if (!lanStuckLogged) {
            lanStuckLogged = true;
            LauncherLog::write("allow iPads and phones: the hub stayed on 127.0.0.1 after the "
                               "move; not retrying");
        }
        return;
    }
}

void AppDelegate::copyAddress() {
    if (!port) {
        return;
    }
    auto ip = lanIPv4();
    if (!ip) {
        return;
    }
    desktop.copyText("http://" + *ip + ":" + std::to_string(*port));
    LauncherLog::write("address copied");
}
