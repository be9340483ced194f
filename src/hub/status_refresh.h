#pragma once

#include "hub/hub_host.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// What the admin status told: the PIN state and the backup status object.
struct AdminStatus {
    bool pinSet = false;
    std::optional<nlohmann::json> backup;
};

// The periodic refresh of the status line and of the admin status, every 60 s (2 s in test
// mode and while the menu is open). Answers of an older hub or of the other mode are dropped.
class StatusRefresh : public QObject {
    Q_OBJECT
  public:
    // `showStatus` gets the status line's text; `adminStatus` what the hub's admin API said.
    StatusRefresh(HubHost& host, std::function<void(const std::string&)> showStatus,
                  std::function<void(const AdminStatus&)> adminStatus);

    void refreshStatus();
    void refreshAdminStatus();
    // Restarts the timer with this interval in seconds.
    void scheduleStatusRefresh(double every);
    void menuWillOpen();
    void menuDidClose();
    double idleRefresh() const;
    QTimer* timer() { return statusTimer_.get(); }

  private:
    HubHost& host_;
    std::function<void(const std::string&)> showStatus_;
    std::function<void(const AdminStatus&)> adminStatus_;
    std::unique_ptr<QTimer> statusTimer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
