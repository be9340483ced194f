/*
 * Keeps the menu as an ordered list of entries, each pairing an item with the section that owns
 * it, so the tray can ask about, perform and announce items without knowing the sections.
 * Separators are created and owned here and have no owner; all other items are only pointed to, so
 * their sections must outlive the entries until clear.
 */
#include "ui/status_menu.h"

#include <algorithm>

void StatusMenu::clear() {
    entries_.clear();
    separators_.clear();
}

void StatusMenu::add(MenuSection& owner, const std::vector<MenuItem*>& items) {
    for (MenuItem* item : items) {
        entries_.push_back({item, &owner});
    }
}

void StatusMenu::addSeparator() {
    // The unique_ptr keeps each separator at a fixed address while separators_ grows, so the raw
    // pointer in entries_ stays valid until clear.
    separators_.push_back(std::make_unique<MenuItem>(MenuItem::separatorItem()));
    entries_.push_back({separators_.back().get(), nullptr});
}

std::vector<MenuItem*> StatusMenu::items() const {
    std::vector<MenuItem*> out;
    out.reserve(entries_.size());
    for (const Entry& e : entries_) {
        out.push_back(e.item);
    }
    return out;
}

// Items are matched by address, not by title; an item not in the menu, a separator or an item
// without an action is disabled.
bool StatusMenu::validateMenuItem(const MenuItem& item) const {
    for (const Entry& e : entries_) {
        if (e.item == &item) {
            return e.owner != nullptr && !item.action.empty() && e.owner->validateMenuItem(item);
        }
    }
    return false;
}

// An empty action is refused at once; otherwise the first entry carrying the action wins.
bool StatusMenu::perform(const std::string& action) {
    if (action.empty()) {
        return false;
    }
    for (const Entry& e : entries_) {
        if (e.owner != nullptr && e.item->action == action) {
            e.owner->perform(action);
            return true;
        }
    }
    return false;
}

// Each section appears once, in the order of its first item, so a section with several items gets
// a single open or close call.
std::vector<MenuSection*> StatusMenu::sections() const {
    std::vector<MenuSection*> out;
    for (const Entry& e : entries_) {
        if (e.owner != nullptr && std::find(out.begin(), out.end(), e.owner) == out.end()) {
            out.push_back(e.owner);
        }
    }
    return out;
}

void StatusMenu::menuWillOpen() {
    for (MenuSection* s : sections()) {
        s->menuWillOpen();
    }
}

void StatusMenu::menuDidClose() {
    for (MenuSection* s : sections()) {
        s->menuDidClose();
    }
}
