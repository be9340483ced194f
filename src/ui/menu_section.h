#pragma once

#include "ui/menu_item.h"

#include <string>

// A part of the launcher that owns some items of the status menu: it says whether each is
// enabled, performs their actions, and hears when the menu opens and closes.
class MenuSection {
  public:
    virtual ~MenuSection() = default;
    virtual bool validateMenuItem(const MenuItem& item) const = 0;
    virtual void perform(const std::string& action) = 0;
    virtual void menuWillOpen() {}
    virtual void menuDidClose() {}
};
