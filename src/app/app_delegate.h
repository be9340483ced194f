#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The one controller. Every field is touched on the main thread only.
class AppDelegate : public QObject {
    Q_OBJECT
  public:
    explicit AppDelegate(const std::vector<std::string>& arguments, QObject* parent = nullptr);
    ~AppDelegate() override;

    bool testMode() const;

    // Entry and single instance.
    void applicationDidFinishLaunching();
    void openRequested();
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    void quitFromSignal();

    // Pages.
    void openDashboard();

    // Quitting.
    void finishBackupThenStop(std::function<void()> then);
    // Ends the process; tests replace it so that a quit does not end the test runner.
    std::function<void(int)> exitProcess;

    std::optional<int> port;
    bool ready = false;
    int64_t generation = 0;
    bool quitting = false;
    bool demo = false;
};
