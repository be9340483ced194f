#pragma once

#include "ui/desktop.h"

// The desktop on Linux: Qt dialogs, GIO for the default browser, D-Bus for the file manager.
class QtDesktop : public Desktop {
  public:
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
