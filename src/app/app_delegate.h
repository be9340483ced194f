#pragma once

#include "hub/hub_process.h"
#include "hub/restart_policy.h"
#include "platform/http_session.h"
#include "ui/menu_item.h"
#include "ui/menu_rules.h"

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

class Desktop;
class StatusTray;
class Updater;
class UpdateUI;

// The one controller. Every field is touched on the main thread only; its methods are spread
// over the files of the areas they belong to.
class AppDelegate : public QObject {
    Q_OBJECT
  public:
    AppDelegate(const std::vector<std::string>& arguments, Desktop& desktop,
                QObject* parent = nullptr);
    ~AppDelegate() override;

    bool testMode() const;
    std::optional<std::string> url() const;
    double idleRefresh() const;

    // Entry and single instance.
    void applicationDidFinishLaunching();
    void openRequested();
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    void quitFromSignal();

    // Launch and hub start.
    void pickPortAndStart();
    void startHub(bool crashRestart = false);
    void waitUntilReady(int64_t forGeneration, std::chrono::steady_clock::time_point deadline);

    // Hub exits.
    void hubExited(int32_t status);
    void startupFailed(HubExit kind);
    void restartHub();
    // A stop-and-start of the hub with other settings (LAN, restore, demo).
    void beginHubSwap(const std::string& status);
    void startSwappedHub();

    // Pages.
    void openLoadingPage();
    void openDashboard();

    // Quitting. terminate() is the application's terminate request.
    enum class TerminateReply { now, cancel, later };
    void terminate();
    void quitApp();
    TerminateReply applicationShouldTerminate();
    void replyToApplicationShouldTerminate(bool shouldTerminate);
    bool confirmQuitIfSessionOpen(const std::string& label);
    void applicationWillTerminate();
    void finishBackupThenStop(std::function<void()> then);

    // Requests to the hub.
    std::optional<HttpRequest> hubRequest(const std::string& method, const std::string& path,
                                          const std::optional<nlohmann::json>& json,
                                          double timeout) const;
    void checkSessionAsync(const std::string& label, std::function<void(std::optional<bool>)> done);
    void endSession(const std::string& label);

    // Status.
    void refreshStatus();
    void refreshAdminStatus();
    void scheduleStatusRefresh(double every);
    void menuWillOpen();
    void menuDidClose();

    // Menu.
    void installEditMenu();
    void setUpStatusButton();
    std::vector<MenuItem*> buildMenu();
    MenuState menuState() const;
    bool validateMenuItem(const MenuItem& item) const;
    void perform(const std::string& action);
    bool loginEnabled() const;
    void toggleLogin();
    void showDataFolder();
    void showLogs();
    void alert(const std::string& text);

    // LAN and PIN.
    void refreshLANItems();
    void toggleLAN();
    void rebindHub(bool lan);
    void applyRememberedLAN();
    void copyAddress();
    void setPIN();
    bool putPIN(const std::string& pin, const std::string& baseURL);

    // Data care.
    void refreshBackupItems();
    void backUpNow();
    void chooseBackupFolder();
    void restoreFromBackup();
    void restore(const std::filesystem::path& backup);
    void exportAllData();
    void saveDiagnostics();
    void saveDiagnosticsFallback();
    void toggleDemo();
    void wipeDemoData();

    // Updates.
    void checkForUpdates();
    void installUpdateNow();

    // Ends the process; tests replace it so that a quit does not end the test runner.
    std::function<void(int)> exitProcess;
    // Makes the status item at launch; absent in tests that run without a tray.
    std::function<StatusTray*(AppDelegate&)> createTray;
    // The tray, when there is one; told when items change so an open menu shows it at once.
    StatusTray* tray = nullptr;
    void itemsChanged();

    Desktop& desktop;

    // State, in the order the controller declares it.
    HubProcess hub;
    std::optional<int> port;
    RestartPolicy restarts;
    MenuItem statusLine;
    MenuItem restartItem;
    MenuItem loginItem;
    MenuItem demoItem;
    std::unique_ptr<QTimer> statusTimer;
    bool openedOnce = false;
    bool loadingPageOpened = false;
    bool ready = false;
    int64_t generation = 0;
    bool quitting = false;
    bool updateQuitConfirmed = false;
    bool demo = false;
    bool switching = false;
    bool lan = false;
    std::optional<bool> pinSet;
    bool lanNoPinLogged = false;
    bool rememberedLANTried = false;
    bool lanStuckLogged = false;
    MenuItem lanItem;
    MenuItem addressItem;
    MenuItem pinItem;
    MenuItem backupNowItem;
    MenuItem lastBackupItem;
    MenuItem chooseFolderItem;
    MenuItem folderItem;
    MenuItem restoreItem;
    MenuItem exportItem;
    MenuItem diagnosticsItem;
    MenuItem updateReadyItem;
    std::unique_ptr<Updater> updater;
    // The update dialogs; made with the updater, outside test runs that script them.
    std::unique_ptr<UpdateUI> updateUI;
    std::optional<nlohmann::json> backupStatus;
    bool backingUp = false;
    bool exporting = false;

  private:
    // Items made by the menu build rather than held in fields.
    std::vector<std::unique_ptr<MenuItem>> builtItems_;
    bool awaitingTerminateReply_ = false;
    // Callbacks that outlive the controller check this before touching it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  public:
    std::weak_ptr<bool> aliveToken() const { return alive_; }

    // Data care helpers.
  private:
    void confirmRestore(const std::filesystem::path& backup, const PythonResult& described);
    void runRestore(const std::filesystem::path& backup);
    // The LAN state a launch starts with; a new hub reports its own.
    void resetLANState();
    void revealFile(const std::filesystem::path& file);
    std::optional<std::filesystem::path> diagnosticsPath();
    void saveDiagnosticsInBackground();
    void diagnosticsWritten(const std::filesystem::path& archive, bool written);
};
