#pragma once

#include <string>

// One line of the status menu. Each item belongs to the part of the launcher that changes it
// in place; the tray only draws it and asks the owner which items are enabled.
struct MenuItem {
    std::string title;
    std::string action; // the action it sends its owner; empty for information lines
    std::string key;    // "o" and "q" (with Ctrl); empty for the rest
    bool hidden = false;
    bool checkable = false;
    bool checked = false;
    int indent = 0;
    bool separator = false;

    static MenuItem titled(std::string title, std::string action = "", std::string key = "") {
        MenuItem m;
        m.title = std::move(title);
        m.action = std::move(action);
        m.key = std::move(key);
        return m;
    }
    static MenuItem toggle(std::string title, std::string action) {
        MenuItem m = titled(std::move(title), std::move(action));
        m.checkable = true;
        return m;
    }
    static MenuItem separatorItem() {
        MenuItem m;
        m.separator = true;
        return m;
    }
};
