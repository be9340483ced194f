#pragma once

#include "ui/desktop.h"

#include <deque>
#include <mutex>

// A desktop for tests: records what was shown and answers dialogs from scripts.
class ScriptedDesktop : public Desktop {
  public:
    // Answers alerts in order; with none left the last button is chosen (the cancel one).
    std::deque<std::function<int(Alert&)>> alertAnswers;
    std::deque<std::optional<std::filesystem::path>> openPanelAnswers;
    std::deque<std::optional<std::filesystem::path>> savePanelAnswers;
    std::optional<std::string> browser = std::string("test-browser.desktop");
    // The error the browser reports for openFileWith, if any, and how many seconds it takes.
    std::optional<std::string> openFileError;
    double openFileDelay = 0;

    std::vector<Alert> alerts; // as shown, each time it ran
    std::vector<OpenPanel> openPanels;
    std::vector<SavePanel> savePanels;
    std::vector<std::string> openedURLs;
    std::vector<std::filesystem::path> openedFiles;
    std::vector<std::filesystem::path> revealed;
    std::vector<std::string> copied;
    int activations = 0;

    // Convenience: answer the next alert with the given button code.
    void answer(int code);

    int runAlert(Alert& alert) override;
    std::optional<std::filesystem::path> runOpenPanel(const OpenPanel& panel) override;
    std::optional<std::filesystem::path> runSavePanel(const SavePanel& panel) override;
    void openURL(const std::string& url) override;
    std::optional<std::string> defaultBrowser(const std::string& url) override;
    void openFileWith(const std::filesystem::path& file, const std::string& app,
                      std::function<void(std::optional<std::string>)> done) override;
    void revealFile(const std::filesystem::path& file) override;
    void copyText(const std::string& text) override;
    void activate() override;
};
