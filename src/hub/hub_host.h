#pragma once

#include "platform/http_session.h"

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

class Desktop;

// What the features may know and ask of the hub's lifecycle. The controller implements it;
// a feature holds its own state and reaches everything else through here. Main thread only.
class HubHost {
  public:
    virtual ~HubHost() = default;

    // Facts about the hub.
    virtual std::optional<int> hubPort() const = 0;
    // "http://127.0.0.1:<port>", absent until a port is chosen.
    virtual std::optional<std::string> url() const = 0;
    virtual bool hubReady() const = 0;
    virtual bool hubRunning() const = 0;
    // Numbers the runs of the hub; an answer sent under an older number is dropped.
    virtual int64_t hubGeneration() const = 0;
    virtual bool isQuitting() const = 0;
    virtual bool isSwitching() const = 0;
    virtual bool isDemo() const = 0;
    virtual bool testMode() const = 0;

    // The desktop and the one-button failure message (only logged in test mode).
    virtual Desktop& desktop() = 0;
    virtual void alert(const std::string& text) = 0;
    // The menu's items changed in place.
    virtual void itemsChanged() = 0;

    // Requests and sessions.
    virtual std::optional<HttpRequest> hubRequest(const std::string& method,
                                                  const std::string& path,
                                                  const std::optional<nlohmann::json>& json,
                                                  double timeout) const = 0;
    // The session question off the main thread; `done` runs on the main thread.
    virtual void checkSessionAsync(const std::string& label,
                                   std::function<void(std::optional<bool>)> done) = 0;
    virtual void endSession(const std::string& label) = 0;
    // Asks the coach to end an open session first; false when the coach cancelled.
    virtual bool confirmQuitIfSessionOpen(const std::string& label) = 0;
    // Asks the hub for the PIN state and backup status now.
    virtual void refreshAdminStatus() = 0;

    // Swapping the hub for one with other settings: begin (shows `status`), let a running
    // backup finish and stop the hub, then end the swap and, unless quitting, start it again.
    virtual void beginHubSwap(const std::string& status) = 0;
    virtual void finishBackupThenStop(std::function<void()> then) = 0;
    virtual void endHubSwap() = 0;
    virtual void startSwappedHub() = 0;
    // The mode the next hub starts in.
    virtual void setDemo(bool on) = 0;
    // The next hub serves other data: what the old one reported (PIN, LAN) is forgotten.
    virtual void forgetHubReports() = 0;

    // The application's terminate request (asks about sessions, may be cancelled).
    virtual void terminate() = 0;
};

struct MenuState;
// The part of the menu's enabling state that the hub's lifecycle decides.
MenuState hubMenuState(const HubHost& host);
