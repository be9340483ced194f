/*
 * Builds the controller and answers the smaller HubHost questions: the hub URL, requests to the
 * hub, alerts, status refreshes and session checks. The constructor hands each feature a reference
 * to this controller and wires StatusRefresh's two callbacks back into the status line and
 * adminStatusArrived. The destructor marks alive_ false, and deferred callbacks holding a weak
 * pointer to it see it expire once the controller is gone. Session questions run on a background
 * thread and are answered on the main thread.
 */
#include "app/app_delegate.h"

#include "core/launcher_log.h"
#include "core/test_mode.h"
#include "hub/request_client.h"
#include "hub/sessions.h"
#include "platform/background.h"
#include "platform/main_thread.h"
#include "ui/desktop.h"
#include "ui/status_tray.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

// "--demo" is searched for after the first argument, which is skipped as the program name; an
// empty list is searched from its start. ShellItems gets the demo flag and item-change reports
// through lambdas instead of holding that state.
AppDelegate::AppDelegate(const std::vector<std::string>& arguments, Desktop& desktop,
                         QObject* parent)
    : QObject(parent),
      // Log lines are written unbuffered, so nothing is lost by leaving without unwinding;
      // unwinding could race with background threads that are still waiting on children.
      exitProcess([](int code) {
          // fflush(nullptr) flushes every C stdio stream, because _exit skips atexit handlers and
          // static destructors.
          std::fflush(nullptr);
          ::_exit(code);
      }),
      demo(std::find(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end(), "--demo") !=
           arguments.end()),
      desktop_(desktop), statusRefresh_(
                             *this,
                             [this](const std::string& text) {
                                 // Text from StatusRefresh replaces the status line's title, and
                                 // an open menu is told at once.
                                 statusLine.title = text;
                                 itemsChanged();
                             },
                             [this](const AdminStatus& status) { adminStatusArrived(status); }),
      lan_(*this), backups_(*this), restore_(*this, backups_), export_(*this), diagnostics_(*this),
      demoMode_(*this), shell_(
                            desktop, [this] { return demo; }, [this] { itemsChanged(); }),
      updates_(*this) {
    // The restart item stays hidden until a start throws, readiness times out, or crashes exceed
    // the restart policy.
    restartItem.hidden = true;
}

AppDelegate::~AppDelegate() {
    *alive_ = false;
}

bool AppDelegate::testMode() const {
    return appTestMode();
}

std::optional<std::string> AppDelegate::url() const {
    return hubBaseURL(port);
}

std::optional<HttpRequest> AppDelegate::hubRequest(const std::string& method,
                                                   const std::string& path,
                                                   const std::optional<nlohmann::json>& json,
                                                   double timeout) const {
    return ::hubRequest(url(), method, path, json, timeout);
}

void AppDelegate::itemsChanged() {
    if (tray != nullptr) {
        tray->itemsChanged();
    }
}

void AppDelegate::alert(const std::string& text) {
    // In test mode the alert only goes to the launcher log, so no modal dialog blocks the run.
    if (testMode()) {
        LauncherLog::write("alert: " + text);
        return;
    }
    Alert a;
    a.message = text;
    a.buttons = {"OK"};
    desktop_.runAlert(a);
}

void AppDelegate::refreshStatus() {
    statusRefresh_.refreshStatus();
}

void AppDelegate::refreshAdminStatus() {
    statusRefresh_.refreshAdminStatus();
}

void AppDelegate::adminStatusArrived(const AdminStatus& status) {
    // Admin status reaches both the backup and the LAN features before the menu is told, so the
    // redrawn items reflect both.
    backups_.adminStatus(status.backup);
    lan_.adminStatus(status.pinSet);
    itemsChanged();
}

void AppDelegate::checkSessionAsync(const std::string& label,
                                    std::function<void(std::optional<bool>)> done) {
    // done is called synchronously with nullopt when the hub is not ready, not running or has no
    // URL, so callers must accept an answer before this call returns.
    if (!(ready && hub.isRunning() && url())) {
        done(std::nullopt);
        return;
    }
    // Holds the controller until the answer is delivered, as the question is short.
    const std::string base = *url();
    // The base URL is copied so the background thread reads no controller state; the moved-in
    // callback is delivered back on the main thread.
    runInBackground([base, label, done = std::move(done)] {
        auto open = sessionOpen(base, label);
        postToMain([done, open] { done(open); });
    });
}

void AppDelegate::endSession(const std::string& label) {
    // With no running hub or no URL there is nothing to end; otherwise endSessionAt runs on the
    // calling thread.
    if (!hub.isRunning() || !url()) {
        return;
    }
    endSessionAt(*url(), label);
}
