#pragma once

#include "hub/hub_host.h"
#include "ui/menu_item.h"
#include "ui/menu_section.h"

#include <memory>
#include <vector>

class Updater;
class UpdateUI;

// "Check for Updates…" and "Update ready – restart to install": the updater, its dialogs, and
// the quit that an install confirmed.
class Updates : public MenuSection {
  public:
    explicit Updates(HubHost& host);
    ~Updates() override;

    std::vector<MenuItem*> menuItems() { return {&checkItem_, &updateReadyItem_}; }

    // Makes the updater; at launch, once the menu exists.
    void start();
    void checkForUpdates();
    void installUpdateNow();
    // The application quits: a waiting update goes in now.
    void installPendingOnQuit();
    // The coach confirmed a quit for an install within the last 60 s: no session question.
    bool updateQuitConfirmed() const { return updateQuitConfirmed_; }

    Updater* updater() { return updater_.get(); }
    const MenuItem& updateReadyItem() const { return updateReadyItem_; }

    bool validateMenuItem(const MenuItem& item) const override;
    void perform(const std::string& action) override;

  private:
    HubHost& host_;
    std::unique_ptr<Updater> updater_;
    // The update dialogs; made with the engine, outside test runs that script them.
    std::unique_ptr<UpdateUI> updateUI_;
    bool updateQuitConfirmed_ = false;
    MenuItem checkItem_ = MenuItem::titled("Check for Updates\u2026", "checkForUpdates");
    MenuItem updateReadyItem_ =
        MenuItem::titled("Update ready \u2013 restart to install", "installUpdateNow");
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
