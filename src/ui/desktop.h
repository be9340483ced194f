#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The desktop boundary: everything the launcher shows or asks of the desktop goes through
// here, so tests can answer dialogs. Main thread only.

struct AlertField {
    std::string placeholder;
    std::string text; // what the coach typed; kept when the alert is run again
};

struct Alert {
    std::string message;
    std::string informative;
    std::vector<std::string> buttons; // the first is the default
    std::vector<AlertField> fields;   // masked text fields; the first has the focus
    std::string errorText;            // a red line under the fields
};

// Codes of the button that closed an alert: first, second, third.
constexpr int alertFirstButton = 1000;
constexpr int alertSecondButton = 1001;
constexpr int alertThirdButton = 1002;

struct OpenPanel {
    std::string message;
    std::string prompt;
    bool canChooseFiles = true;
    bool canChooseDirectories = false;
    bool canCreateDirectories = false;
    std::vector<std::string> allowedExtensions; // empty: anything
};

struct SavePanel {
    std::string suggestedName;
    std::vector<std::string> allowedExtensions;
    bool canCreateDirectories = true;
};

class Desktop {
  public:
    virtual ~Desktop() = default;

    // Raises the application, runs the alert modally, returns the button code; the fields'
    // texts are written back into `alert`.
    virtual int runAlert(Alert& alert) = 0;
    virtual std::optional<std::filesystem::path> runOpenPanel(const OpenPanel& panel) = 0;
    virtual std::optional<std::filesystem::path> runSavePanel(const SavePanel& panel) = 0;

    // A web URL in the default browser, or a folder's file URL in the file manager.
    virtual void openURL(const std::string& url) = 0;
    // The desktop file id of the application that opens `url` (the default browser).
    virtual std::optional<std::string> defaultBrowser(const std::string& url) = 0;
    // Opens a file with that application; `done` gets an error text or nothing, on any thread.
    virtual void openFileWith(const std::filesystem::path& file, const std::string& app,
                              std::function<void(std::optional<std::string>)> done) = 0;
    virtual void revealFile(const std::filesystem::path& file) = 0;
    virtual void copyText(const std::string& text) = 0;
    virtual void activate() = 0;
    // Someone can answer a dialog; false when nobody is at the screen.
    virtual bool canAsk() const { return true; }
};
