#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The first line of the restore confirmation, for example
// "3 Mar 2026, 18:40 · 12 athletes · 1 session".
std::string restoreSummary(const std::optional<std::string>& created, int64_t athletes,
                           int64_t sessions);

// What the log and the coach are told when the restore tool ended with a status other than 0.
struct RestoreRefusal {
    std::string logLine;
    std::string alert;
};
// Status 2 is the tool's own refusal: its last line of standard error is meant for the coach.
// Any other status is a failure, and the first ":"-piece of that line (for a Python program,
// the exception's class) goes to the log.
RestoreRefusal restoreRefusal(int32_t status, const std::string& standardError);

#include "hub/hub_host.h"
#include "hub/tool_runner.h"
#include "ui/menu_item.h"
#include "ui/menu_section.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

class Backups;

// "Restore from backup…": the hub's restore tool, run while the hub is stopped.
class Restore : public MenuSection {
  public:
    Restore(HubHost& host, Backups& backups);

    std::vector<MenuItem*> menuItems() { return {&restoreItem_}; }

    void restoreFromBackup();
    void restore(const std::filesystem::path& backup);
    // The restore tool is replacing the data now; the hub is stopped meanwhile.
    bool toolRunning() const { return toolRunning_; }
    // Runs `then` once the running restore tool has ended, at once when none runs.
    void afterTool(std::function<void()> then);

    bool validateMenuItem(const MenuItem& item) const override;
    void perform(const std::string& action) override;

  private:
    HubHost& host_;
    Backups& backups_;
    bool toolRunning_ = false;
    std::vector<std::function<void()>> afterTool_;
    MenuItem restoreItem_ = MenuItem::titled("Restore from backup\u2026", "restoreFromBackup");
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    void confirmRestore(const std::filesystem::path& backup, const PythonResult& described);
    void runRestore(const std::filesystem::path& backup);
};
