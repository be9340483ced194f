#pragma once

#include "ui/status_tray.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

class StatusMenu;

// The status item on a StatusNotifierItem host or an XEmbed tray.
class QtStatusTray : public QObject, public StatusTray {
    Q_OBJECT
  public:
    // `reopen` runs on a plain click on the icon.
    QtStatusTray(StatusMenu& menu, std::function<void()> reopen);
    void setUpButton() override;
    void setMenu(std::vector<MenuItem*> items) override;
    void itemsChanged() override;

    QMenu* menu() { return menu_.get(); }
    // Applies the items' titles, states and enabling to the menu as it is about to show.
    void sync();

  private:
    StatusMenu& model_;
    std::function<void()> reopen_;
    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon icon_;
    std::vector<std::pair<MenuItem*, QAction*>> actions_;
};

// The rowing figure marked as a mask, or the word "oarly" drawn when the figure is missing.
QIcon trayIcon();
