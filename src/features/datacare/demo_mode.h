#pragma once

#include "hub/hub_host.h"
#include "ui/menu_item.h"
#include "ui/menu_section.h"

#include <memory>
#include <vector>

// "Demo mode (pretend rowers)": the hub restarted on a separate, freshly wiped data folder.
class DemoMode : public MenuSection {
  public:
    explicit DemoMode(HubHost& host);

    std::vector<MenuItem*> menuItems() { return {&demoItem_}; }
    // Shows the mode the hub runs in.
    void refresh();
    void toggleDemo();
    const MenuItem& demoItem() const { return demoItem_; }

    bool validateMenuItem(const MenuItem& item) const override;
    void perform(const std::string& action) override;

  private:
    HubHost& host_;
    MenuItem demoItem_ = MenuItem::toggle("Demo mode (pretend rowers)", "toggleDemo");
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Empties the demo data folder; every demo hub starts on fresh data.
void wipeDemoData();
