#pragma once

#include "hub/hub_host.h"
#include "ui/scripted_desktop.h"

#include <string>
#include <vector>

namespace testsupport {
// A hub lifecycle for testing a feature alone: facts are plain fields, and what the feature
// asks for is recorded.
class ScriptedHost : public HubHost {
  public:
    std::optional<int> port;
    bool ready = false;
    bool running = false;
    int64_t generation = 0;
    bool quitting = false;
    bool switching = false;
    bool demo = false;
    // Defaults to true, so testMode() reports test mode unless a test clears it.
    bool testing = true;
    ScriptedDesktop scripted;
    // One entry per recorded request, in call order, with its argument appended, such as
    // "endSession X"; tests compare this list.
    std::vector<std::string> calls;

    std::optional<int> hubPort() const override { return port; }
    std::optional<std::string> url() const override {
        return port ? std::optional<std::string>("http://127.0.0.1:" + std::to_string(*port))
                    : std::nullopt;
    }
    bool hubReady() const override { return ready; }
    bool hubRunning() const override { return running; }
    int64_t hubGeneration() const override { return generation; }
    bool isQuitting() const override { return quitting; }
    bool isSwitching() const override { return switching; }
    bool isDemo() const override { return demo; }
    bool testMode() const override { return testing; }
    Desktop& desktop() override { return scripted; }
    void alert(const std::string& text) override { calls.push_back("alert: " + text); }
    void itemsChanged() override { calls.push_back("itemsChanged"); }
    std::optional<HttpRequest> hubRequest(const std::string&, const std::string&,
                                          const std::optional<nlohmann::json>&,
                                          double) const override {
        // No request is ever built, so any code that sends a hub request gets nothing back.
        return std::nullopt;
    }
    void checkSessionAsync(const std::string&,
                           std::function<void(std::optional<bool>)> done) override {
        // The callback runs before this returns, with no answer, so callers must tolerate a
        // synchronous, undecided result.
        done(std::nullopt);
    }
    void endSession(const std::string& label) override { calls.push_back("endSession " + label); }
    // Always agrees, so a quit goes ahead without any confirmation step.
    bool confirmQuitIfSessionOpen(const std::string&) override { return true; }
    void refreshAdminStatus() override { calls.push_back("refreshAdminStatus"); }
    void beginHubSwap(const std::string& status) override {
        calls.push_back("beginHubSwap " + status);
    }
    void finishBackupThenStop(std::function<void()> then) override {
        calls.push_back("finishBackupThenStop");
        // The continuation runs immediately, so anything it records lands right after
        // "finishBackupThenStop".
        then();
    }
    void endHubSwap() override { calls.push_back("endHubSwap"); }
    void startSwappedHub() override { calls.push_back("startSwappedHub"); }
    // Changes state instead of recording, so a later isDemo() reflects the call.
    void setDemo(bool on) override { demo = on; }
    void forgetHubReports() override { calls.push_back("forgetHubReports"); }
    void terminate() override { calls.push_back("terminate"); }
};
} // namespace testsupport
