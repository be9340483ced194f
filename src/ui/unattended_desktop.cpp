/*
 * Stands in for the desktop when nothing can be shown: each dialog is answered at once and logged,
 * panels come back cancelled, and requests to open a browser or file manager only write a log
 * line.
 */
#include "ui/unattended_desktop.h"

#include "core/launcher_log.h"

// True only for the offscreen platform outside test mode; a test run on offscreen keeps its
// scripted desktop.
bool nobodyAtScreen(std::string_view platformName, bool testMode) {
    return platformName == "offscreen" && !testMode;
}

int UnattendedDesktop::runAlert(Alert& alert) {
    std::string line = "alert: " + alert.message;
    if (!alert.informative.empty()) {
        line += " " + alert.informative;
    }
    LauncherLog::write(line);
    // The last button's code, e.g. alertFirstButton + 1 for two buttons; with no buttons it is
    // alertFirstButton.
    return alertFirstButton +
           (alert.buttons.empty() ? 0 : static_cast<int>(alert.buttons.size()) - 1);
}

std::optional<std::filesystem::path> UnattendedDesktop::runOpenPanel(const OpenPanel& panel) {
    LauncherLog::write("panel: not shown (no display): " + panel.message);
    return std::nullopt;
}

std::optional<std::filesystem::path> UnattendedDesktop::runSavePanel(const SavePanel& panel) {
    LauncherLog::write("panel: not shown (no display): " + panel.suggestedName);
    return std::nullopt;
}

void UnattendedDesktop::openURL(const std::string& url) {
    LauncherLog::write("not opening " + url + " (no display)");
}

void UnattendedDesktop::openFileWith(const std::filesystem::path& file, const std::string&,
                                     std::function<void(std::optional<std::string>)> done) {
    // done runs before this call returns, and with an error message rather than nullopt.
    done("no display to open " + file.string());
}

void UnattendedDesktop::revealFile(const std::filesystem::path& file) {
    LauncherLog::write("not showing " + file.string() + " (no display)");
}
