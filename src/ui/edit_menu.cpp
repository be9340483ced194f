/*
 * Builds a global menu bar once, holding an "oarly" menu and an "Edit" menu. Each Edit action runs
 * its QLineEdit operation on whichever widget has focus at the time of the shortcut or click. When
 * focus is not a line edit, the action does nothing.
 */
#include "ui/edit_menu.h"

#include <QApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <functional>

namespace {
// qobject_cast yields null for any other widget or no focus, and op is then skipped.
void onFocusedField(const std::function<void(QLineEdit*)>& op) {
    if (auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget())) {
        op(field);
    }
}
} // namespace

void installEditMenu() {
    // Parentless: the platform's global menu where there is one, harmless elsewhere.
    static QMenuBar* bar = nullptr;
    // The static pointer makes repeat calls harmless; a second bar would register the shortcuts
    // twice.
    if (bar != nullptr) {
        return;
    }
    bar = new QMenuBar(nullptr);
    bar->addMenu("oarly");
    QMenu* edit = bar->addMenu("Edit");
    struct Command {
        const char* title;
        QKeySequence key;
        std::function<void(QLineEdit*)> op;
    };
    // A row with a null title stands for a separator; here it splits Undo/Redo from the clipboard
    // commands.
    const Command commands[] = {
        {"Undo", QKeySequence(Qt::CTRL | Qt::Key_Z), [](QLineEdit* f) { f->undo(); }},
        {"Redo", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), [](QLineEdit* f) { f->redo(); }},
        {nullptr, {}, nullptr},
        {"Cut", QKeySequence(Qt::CTRL | Qt::Key_X), [](QLineEdit* f) { f->cut(); }},
        {"Copy", QKeySequence(Qt::CTRL | Qt::Key_C), [](QLineEdit* f) { f->copy(); }},
        {"Paste", QKeySequence(Qt::CTRL | Qt::Key_V), [](QLineEdit* f) { f->paste(); }},
        {"Select All", QKeySequence(Qt::CTRL | Qt::Key_A), [](QLineEdit* f) { f->selectAll(); }},
    };
    for (const auto& c : commands) {
        if (c.title == nullptr) {
            edit->addSeparator();
            continue;
        }
        QAction* action = edit->addAction(c.title);
        action->setShortcut(c.key);
        // Copied so that the lambda owns the operation after the local commands array is gone.
        auto op = c.op;
        QObject::connect(action, &QAction::triggered, action, [op] { onFocusedField(op); });
    }
}
