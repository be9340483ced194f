#pragma once

#include "ui/menu_item.h"
#include "ui/menu_section.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The status menu: items in order, each with the section that owns it. The tray shows the items
// and sends enabling questions, actions and open/close events here.
class StatusMenu {
  public:
    void clear();
    void add(MenuSection& owner, const std::vector<MenuItem*>& items);
    void addSeparator();

    std::vector<MenuItem*> items() const;
    bool validateMenuItem(const MenuItem& item) const;
    // Sends the action to the section whose item carries it; false when no item does.
    bool perform(const std::string& action);
    void menuWillOpen();
    void menuDidClose();

  private:
    struct Entry {
        MenuItem* item;
        MenuSection* owner; // null for separators
    };
    std::vector<Entry> entries_;
    std::vector<std::unique_ptr<MenuItem>> separators_;

    std::vector<MenuSection*> sections() const;
};
