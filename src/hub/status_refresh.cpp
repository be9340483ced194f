#include "app/app_delegate.h"
#include "hub/request_client.h"
#include "hub/status_text.h"
#include "platform/main_thread.h"
#include "ui/login_item.h"

#include <mutex>

namespace {
// The two answers of one refresh meet here; the second to arrive finishes the refresh.
struct StatusAnswers {
    std::mutex lock;
    int pending = 2;
    std::optional<std::string> ble;
    std::optional<int> count;
};
} // namespace

void AppDelegate::refreshStatus() {
    if (!ready || !hub.isRunning() || !url()) {
        return;
    }
    refreshAdminStatus();
    const int64_t sentGeneration = generation;
    const bool sentDemo = demo;
    auto answers = std::make_shared<StatusAnswers>();
    std::weak_ptr<bool> alive = alive_;
    auto finish = [this, alive, answers, sentGeneration, sentDemo] {
        postToMain([this, alive, answers, sentGeneration, sentDemo] {
            if (alive.expired() || generation != sentGeneration || !ready || demo != sentDemo ||
                !answers->count) {
                return;
            }
            statusLine.title = statusText(sentDemo, answers->ble, *answers->count);
            itemsChanged();
        });
    };
    getJSON(*url() + "/api/health", [answers, finish](std::optional<nlohmann::json> j) {
        std::lock_guard<std::mutex> g(answers->lock);
        if (j && j->is_object() && j->contains("ble") && (*j)["ble"].is_string()) {
            answers->ble = (*j)["ble"].get<std::string>();
        }
        if (--answers->pending == 0) {
            finish();
        }
    });
    getJSON(*url() + "/api/ergs", [answers, finish](std::optional<nlohmann::json> j) {
        std::lock_guard<std::mutex> g(answers->lock);
        if (j && j->is_array()) {
            answers->count = connectedCount(*j);
        }
        if (--answers->pending == 0) {
            finish();
        }
    });
}

void AppDelegate::refreshAdminStatus() {
    if (!ready || !hub.isRunning() || !url()) {
        return;
    }
    const int64_t sentGeneration = generation;
    const bool sentDemo = demo;
    std::weak_ptr<bool> alive = alive_;
    getJSON(*url() + "/api/admin/status", [this, alive, sentGeneration,
                                           sentDemo](std::optional<nlohmann::json> j) {
        std::optional<bool> pin;
        std::optional<nlohmann::json> backup;
        if (j && j->is_object()) {
            if (j->contains("pin_set") && (*j)["pin_set"].is_boolean()) {
                pin = (*j)["pin_set"].get<bool>();
            }
            if (j->contains("backup") && (*j)["backup"].is_object()) {
                backup = (*j)["backup"];
            }
        }
        postToMain([this, alive, sentGeneration, sentDemo, pin, backup] {
            if (alive.expired() || generation != sentGeneration || demo != sentDemo || !pin) {
                return;
            }
            pinSet = pin;
            backupStatus = backup;
            refreshBackupItems();
            refreshLANItems();
            applyRememberedLAN();
            itemsChanged();
        });
    });
}

void AppDelegate::scheduleStatusRefresh(double every) {
    statusTimer = std::make_unique<QTimer>();
    statusTimer->setInterval(static_cast<int>(every * 1000));
    std::weak_ptr<bool> alive = alive_;
    QObject::connect(statusTimer.get(), &QTimer::timeout, this, [this, alive] {
        if (!alive.expired()) {
            refreshStatus();
        }
    });
    statusTimer->start();
}

void AppDelegate::menuWillOpen() {
    loginItem.checked = loginEnabled();
    refreshStatus();
    refreshLANItems();
    refreshBackupItems();
    scheduleStatusRefresh(2);
}

void AppDelegate::menuDidClose() {
    scheduleStatusRefresh(idleRefresh());
}
