#pragma once

#include "ui/menu_item.h"
#include "ui/menu_section.h"

#include <functional>
#include <vector>

class Desktop;

// The menu's plain desktop commands: "Open at login", "Show data folder" and "Show logs".
class ShellItems : public MenuSection {
  public:
    // `demo` tells which data folder is current; `changed` is told when an item changed.
    ShellItems(Desktop& desktop, std::function<bool()> demo, std::function<void()> changed);

    std::vector<MenuItem*> loginItems() { return {&loginItem_}; }
    std::vector<MenuItem*> folderItems() { return {&dataFolderItem_, &logsItem_}; }
    const MenuItem& loginItem() const { return loginItem_; }

    bool loginEnabled() const;
    // Reads the login entry again for the check mark.
    void refresh();
    void toggleLogin();
    void showDataFolder();
    void showLogs();

    bool validateMenuItem(const MenuItem& item) const override;
    void perform(const std::string& action) override;
    void menuWillOpen() override;

  private:
    Desktop& desktop_;
    std::function<bool()> demo_;
    std::function<void()> changed_;
    MenuItem loginItem_ = MenuItem::toggle("Open at login", "toggleLogin");
    MenuItem dataFolderItem_ = MenuItem::titled("Show data folder", "showDataFolder");
    MenuItem logsItem_ = MenuItem::titled("Show logs", "showLogs");
};
