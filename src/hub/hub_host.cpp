/*
 * Copies the hub host's lifecycle facts into a MenuState; callers add what the host does not know.
 */
#include "hub/hub_host.h"

#include "ui/menu_rules.h"

MenuState hubMenuState(const HubHost& host) {
    MenuState s;
    s.demo = host.isDemo();
    s.ready = host.hubReady();
    s.hubRunning = host.hubRunning();
    s.switching = host.isSwitching();
    s.quitting = host.isQuitting();
    s.port = host.hubPort();
    return s;
}
