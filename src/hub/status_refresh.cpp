/*
 * Keeps the menu's status line and admin status fresh. A QTimer calls refreshStatus, which starts
 * the admin request and two JSON requests whose answers meet in a shared StatusAnswers; the last
 * answer to arrive posts to the main thread. There, each reply is checked against the hub
 * generation and demo mode captured when it was sent. An expired alive_ silences callbacks once
 * the object is gone. Opening the menu refreshes at once and polls every 2 s; closing it returns
 * to the idle interval.
 */
#include "hub/status_refresh.h"

#include "hub/request_client.h"
#include "hub/status_text.h"
#include "platform/main_thread.h"

#include <mutex>

namespace {
// The two answers of one refresh meet here; the second to arrive finishes the refresh.
struct StatusAnswers {
    std::mutex lock;
    // Counts down under the lock from 2; whichever callback takes it to 0 calls finish, so finish
    // runs exactly once however the two answers interleave.
    int pending = 2;
    std::optional<std::string> ble;
    std::optional<int> count;
};
} // namespace

StatusRefresh::StatusRefresh(HubHost& host, std::function<void(const std::string&)> showStatus,
                             std::function<void(const AdminStatus&)> adminStatus)
    : host_(host), showStatus_(std::move(showStatus)), adminStatus_(std::move(adminStatus)) {}

double StatusRefresh::idleRefresh() const {
    return host_.testMode() ? 2 : 60;
}

void StatusRefresh::refreshStatus() {
    if (!host_.hubReady() || !host_.hubRunning() || !host_.url()) {
        return;
    }
    refreshAdminStatus();
    const int64_t sentGeneration = host_.hubGeneration();
    const bool sentDemo = host_.isDemo();
    auto answers = std::make_shared<StatusAnswers>();
    std::weak_ptr<bool> alive = alive_;
    auto finish = [this, alive, answers, sentGeneration, sentDemo] {
        postToMain([this, alive, answers, sentGeneration, sentDemo] {
            // A reply is dropped when the hub was restarted (its generation changed), the mode
            // switched, the hub is no longer ready, or the ergs list did not parse; a missing BLE
            // field alone does not stop the line.
            if (alive.expired() || host_.hubGeneration() != sentGeneration || !host_.hubReady() ||
                host_.isDemo() != sentDemo || !answers->count) {
                return;
            }
            showStatus_(statusText(sentDemo, answers->ble, *answers->count));
        });
    };
    const std::string base = *host_.url();
    getJSON(base + "/api/health", [answers, finish](std::optional<nlohmann::json> j) {
        std::lock_guard<std::mutex> g(answers->lock);
        if (j && j->is_object() && j->contains("ble") && (*j)["ble"].is_string()) {
            answers->ble = (*j)["ble"].get<std::string>();
        }
        if (--answers->pending == 0) {
            finish();
        }
    });
    getJSON(base + "/api/ergs", [answers, finish](std::optional<nlohmann::json> j) {
        std::lock_guard<std::mutex> g(answers->lock);
        if (j && j->is_array()) {
            answers->count = connectedCount(*j);
        }
        if (--answers->pending == 0) {
            finish();
        }
    });
}

void StatusRefresh::refreshAdminStatus() {
    if (!host_.hubReady() || !host_.hubRunning() || !host_.url()) {
        return;
    }
    const int64_t sentGeneration = host_.hubGeneration();
    const bool sentDemo = host_.isDemo();
    std::weak_ptr<bool> alive = alive_;
    getJSON(*host_.url() + "/api/admin/status",
            [this, alive, sentGeneration, sentDemo](std::optional<nlohmann::json> j) {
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
                    if (alive.expired() || host_.hubGeneration() != sentGeneration ||
                        host_.isDemo() != sentDemo || !pin) {
                        return;
                    }
                    adminStatus_(AdminStatus{*pin, backup});
                });
            });
}

void StatusRefresh::scheduleStatusRefresh(double every) {
    // Replacing the unique_ptr destroys the old timer, which also disconnects its lambda, so only
    // one interval runs at a time.
    statusTimer_ = std::make_unique<QTimer>();
    statusTimer_->setInterval(static_cast<int>(every * 1000));
    std::weak_ptr<bool> alive = alive_;
    QObject::connect(statusTimer_.get(), &QTimer::timeout, this, [this, alive] {
        if (!alive.expired()) {
            refreshStatus();
        }
    });
    statusTimer_->start();
}

void StatusRefresh::menuWillOpen() {
    refreshStatus();
    scheduleStatusRefresh(2);
}

void StatusRefresh::menuDidClose() {
    scheduleStatusRefresh(idleRefresh());
}
