#pragma once

#include "hub/hub_host.h"
#include "ui/menu_item.h"
#include "ui/menu_section.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

// "Back up now", the last backup line and the second backup folder, from the backup status
// that the hub reports.
class Backups : public MenuSection {
  public:
    explicit Backups(HubHost& host);

    std::vector<MenuItem*> menuItems() {
        return {&backupNowItem_, &lastBackupItem_, &chooseFolderItem_, &folderItem_};
    }

    // The hub's admin status carried this backup status object (or none).
    void adminStatus(const std::optional<nlohmann::json>& backup);
    // The next hub serves other data: its backups are not known yet.
    void forgetStatus();

    void refreshBackupItems();
    void backUpNow();
    void chooseBackupFolder();

    bool backingUp() const { return backingUp_; }
    const std::optional<nlohmann::json>& backupStatus() const { return backupStatus_; }
    void setBackupStatusForTesting(std::optional<nlohmann::json> status) {
        backupStatus_ = std::move(status);
    }
    const MenuItem& lastBackupItem() const { return lastBackupItem_; }
    const MenuItem& folderItem() const { return folderItem_; }

    bool validateMenuItem(const MenuItem& item) const override;
    void perform(const std::string& action) override;
    void menuWillOpen() override;

  private:
    HubHost& host_;
    std::optional<nlohmann::json> backupStatus_;
    bool backingUp_ = false;
    MenuItem backupNowItem_ = MenuItem::titled("Back up now", "backUpNow");
    MenuItem lastBackupItem_ = MenuItem::titled("Last backup: never");
    MenuItem chooseFolderItem_ =
        MenuItem::titled("Choose backup folder\u2026", "chooseBackupFolder");
    MenuItem folderItem_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
