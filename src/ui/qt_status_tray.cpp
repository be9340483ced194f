#include "ui/qt_status_tray.h"

#include "core/launcher_log.h"
#include "core/paths.h"
#include "ui/status_menu.h"

#include <QPainter>
#include <QPixmap>
#include <QTimer>

namespace {
QIcon textIcon() {
    QPixmap pixmap(64, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    QFont f = p.font();
    f.setPixelSize(20);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::black);
    p.drawText(pixmap.rect(), Qt::AlignCenter, "oarly");
    p.end();
    QIcon icon(pixmap);
    icon.setIsMask(true);
    return icon;
}
} // namespace

QIcon trayIcon() {
    const QString file = QString::fromStdString((Paths::resources() / "oarly-tray.svg").string());
    QIcon icon(file);
    if (icon.isNull() || icon.pixmap(32, 32).isNull()) {
        return textIcon();
    }
    icon.setIsMask(true);
    return icon;
}

QtStatusTray::QtStatusTray(StatusMenu& menu, std::function<void()> reopen)
    : model_(menu), reopen_(std::move(reopen)), menu_(std::make_unique<QMenu>()) {
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] {
        model_.menuWillOpen();
        sync();
    });
    connect(menu_.get(), &QMenu::aboutToHide, this, [this] { model_.menuDidClose(); });
    // A plain click on the icon is the desktop's way to open the running application again.
    connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger) {
            reopen_();
        }
    });
}

void QtStatusTray::setUpButton() {
    icon_.setIcon(trayIcon());
    icon_.setToolTip("oarly");
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        LauncherLog::write("no tray host; running without a status item");
    }
    icon_.show();
}

void QtStatusTray::setMenu(std::vector<MenuItem*> items) {
    menu_->clear();
    actions_.clear();
    for (MenuItem* item : items) {
        QAction* action = item->separator ? menu_->addSeparator() : menu_->addAction(QString());
        if (!item->separator && !item->action.empty()) {
            const std::string name = item->action;
            // Queued, so the menu has closed before a dialog of the action opens.
            connect(action, &QAction::triggered, this, [this, name] {
                QTimer::singleShot(0, this, [this, name] {
                    model_.perform(name);
                    itemsChanged();
                });
            });
        }
        if (item->key == "o") {
            action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
        } else if (item->key == "q") {
            action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
        }
        actions_.emplace_back(item, action);
    }
    icon_.setContextMenu(menu_.get());
    sync();
}

// Always: on a D-Bus tray host the menu is shown by the host, never as this widget, so
// "visible" would never be true while the coach looks at it. A sync of unchanged items is cheap.
void QtStatusTray::itemsChanged() {
    sync();
}

void QtStatusTray::sync() {
    for (auto& [item, action] : actions_) {
        if (item->separator) {
            continue;
        }
        // Qt menus have no indentation level; leading spaces show it, the title stays exact.
        // "&" would mark a shortcut letter and vanish: a folder "R&D" must read as it is.
        QString title = QString::fromStdString(item->title).replace('&', "&&");
        action->setText(QString(item->indent * 4, ' ') + title);
        action->setVisible(!item->hidden);
        action->setCheckable(item->checkable);
        action->setChecked(item->checked);
        action->setEnabled(model_.validateMenuItem(*item));
    }
}
