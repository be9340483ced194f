#pragma once

#include "hub/hub_host.h"
#include "ui/menu_item.h"
#include "ui/menu_section.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// "Allow iPads and phones", the LAN address line and the coach PIN: whether the hub listens
// on the network, what the coach chose, and the PIN state the hub reported.
class LanAccess : public MenuSection {
  public:
    explicit LanAccess(HubHost& host);

    std::vector<MenuItem*> menuItems() { return {&lanItem_, &addressItem_, &pinItem_}; }

    // The hub's lifecycle tells the feature what happened.
    void hubStarting();
    void hubReady(const std::optional<std::string>& healthBody);
    void hubExited();
    void restartRequested();
    void adminStatus(bool pinSet);
    // The LAN state a launch starts with; a new hub reports its own.
    void resetLANState();

    void refreshLANItems();
    void toggleLAN();
    void rebindHub(bool lan);
    void applyRememberedLAN();
    void copyAddress();
    void setPIN();
    bool putPIN(const std::string& pin, const std::string& baseURL);

    // The switch's check mark as the menu shows it.
    bool lanSwitchOn() const;

    bool validateMenuItem(const MenuItem& item) const override;
    void perform(const std::string& action) override;
    void menuWillOpen() override;

    // What the feature knows; tests read it and may set it up.
    struct State {
        bool lan = false; // the running hub listens on the network
        std::optional<bool> pinSet;
        bool lanNoPinLogged = false;
        bool rememberedLANTried = false;
        bool lanStuckLogged = false;
    };
    const State& state() const { return state_; }
    State& stateForTesting() { return state_; }
    const MenuItem& lanItem() const { return lanItem_; }
    const MenuItem& addressItem() const { return addressItem_; }
    const MenuItem& pinItem() const { return pinItem_; }

  private:
    HubHost& host_;
    State state_;
    MenuItem lanItem_ = MenuItem::toggle("Allow iPads and phones", "toggleLAN");
    MenuItem addressItem_ = MenuItem::titled("", "copyAddress");
    MenuItem pinItem_ = MenuItem::titled("Set coach PIN\u2026", "setPIN");
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
