#pragma once

#include <optional>
#include <string>

// What the enabling rules of the status menu read from the controller.
struct MenuState {
    bool demo = false;
    bool ready = false;
    bool hubRunning = false;
    bool switching = false;
    bool quitting = false;
    std::optional<int> port;
    std::optional<bool> pinSet;
    bool lanSwitchOn = false;
    bool backingUp = false;
    bool exporting = false;
    bool updaterPresent = false;
    bool updaterCanCheck = false;
};

// The hub can take requests that change data.
bool hubUsable(const MenuState& s);
// The hub is ready or stopped (not starting), so it may be stopped and started again.
bool startStopRule(const MenuState& s);
// Whether the item that sends `action` is enabled; items without an action are never enabled.
bool menuItemEnabled(const std::string& action, const MenuState& s);
