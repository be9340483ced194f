#pragma once

#include "features/updates/update_ui.h"

#include <deque>
#include <string>
#include <vector>

// The update dialogs without windows: records what would be shown, one line each, and answers
// "update available" from a queue (Later when empty), on the main queue as a real dialog would.
class ScriptedUpdateUI final : public UpdateUI {
  public:
    void showUpToDate(const std::string& runningVersion) override;
    void showUpdateAvailable(const UpdateItem& item, const std::string& runningVersion,
                             std::function<void(Choice)> answer) override;
    void showProgress(const std::string& displayVersion, int64_t received, int64_t total) override;
    void hideProgress() override;
    void showError(const std::string& message) override;

    std::deque<Choice> answers;
    // "up to date 1.0", "available 1.1 (have 1.0): notes", "progress 1.1", "error …";
    // progress is recorded once per window.
    std::vector<std::string> shown;

  private:
    bool progressOpen_ = false;
};
