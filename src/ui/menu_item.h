#pragma once

#include <functional>
#include <string>

// One line of the status menu. The controller owns the items and changes them in place; the
// tray shows them and asks the controller which are enabled each time the menu opens.
struct MenuItem {
    std::string title;
    std::string action; // the controller action it sends; empty for information lines
    std::string key;    // "o" and "q" (with Ctrl); empty for the rest
    bool hidden = false;
    bool checked = false;
    int indent = 0;
    bool separator = false;

    static MenuItem separatorItem() {
        MenuItem m;
        m.separator = true;
        return m;
    }
};
