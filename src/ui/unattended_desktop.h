#pragma once

#include "ui/desktop.h"

#include <string_view>

// Nobody is at the screen: the platform is offscreen (no display, or chosen by the user) and
// this is not a test run, whose scripted desktop answers dialogs.
bool nobodyAtScreen(std::string_view platformName, bool testMode);

// The desktop when nobody is at the screen: no dialog is shown or waited for. An alert is
// logged as "alert: …" and takes its last (cancelling) answer, panels are cancelled, and no
// browser or file manager window is opened; the clipboard is the wrapped desktop's.
class UnattendedDesktop : public Desktop {
  public:
    explicit UnattendedDesktop(Desktop& inner) : inner_(inner) {}
    int runAlert(Alert& alert) override;
    std::optional<std::filesystem::path> runOpenPanel(const OpenPanel& panel) override;
    std::optional<std::filesystem::path> runSavePanel(const SavePanel& panel) override;
    void openURL(const std::string& url) override;
    std::optional<std::string> defaultBrowser(const std::string&) override { return {}; }
    void openFileWith(const std::filesystem::path& file, const std::string& app,
                      std::function<void(std::optional<std::string>)> done) override;
    void revealFile(const std::filesystem::path& file) override;
    void copyText(const std::string& text) override { inner_.copyText(text); }
    void activate() override {}
    bool canAsk() const override { return false; }

  private:
    Desktop& inner_;
};
