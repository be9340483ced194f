#pragma once

#include "ui/menu_item.h"

#include <vector>

// The status item and its menu as the desktop shows them.
class StatusTray {
  public:
    virtual ~StatusTray() = default;
    // The rowing figure, or the text "oarly" where no icon can be made.
    virtual void setUpButton() = 0;
    // The menu's items in order; nullptr never appears, separators are items.
    virtual void setMenu(std::vector<MenuItem*> items) = 0;
    // Items changed in place; an open menu shows the change at once.
    virtual void itemsChanged() = 0;
};
