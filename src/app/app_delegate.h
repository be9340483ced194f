#pragma once

#include "features/datacare/backups.h"
#include "features/datacare/demo_mode.h"
#include "features/datacare/diagnostics.h"
#include "features/datacare/export_data.h"
#include "features/datacare/restore.h"
#include "features/lan/lan_access.h"
#include "features/updates/updates.h"
#include "hub/hub_host.h"
#include "hub/hub_process.h"
#include "hub/restart_policy.h"
#include "hub/status_refresh.h"
#include "platform/http_session.h"
#include "ui/menu_item.h"
#include "ui/menu_section.h"
#include "ui/shell_items.h"
#include "ui/status_menu.h"

#include <QObject>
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

// The controller: the hub's lifecycle (launch, readiness, exits, pages, quitting) and the
// features composed around it. Features reach the lifecycle only through `HubHost`. Main
// thread only.
class AppDelegate : public QObject, public HubHost {
    Q_OBJECT
  public:
    AppDelegate(const std::vector<std::string>& arguments, Desktop& desktop,
                QObject* parent = nullptr);
    ~AppDelegate() override;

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

    // Pages.
    void openLoadingPage();
    void openDashboard();

    // Quitting. terminate() is the application's terminate request.
    enum class TerminateReply { now, cancel, later };
    void quitApp();
    TerminateReply applicationShouldTerminate();
    void replyToApplicationShouldTerminate(bool shouldTerminate);
    void applicationWillTerminate();

    // Status.
    void refreshStatus();
    void menuWillOpen();
    void menuDidClose();

    // Menu.
    void installEditMenu();
    void setUpStatusButton();
    std::vector<MenuItem*> buildMenu();
    // Asks the item's owner whether it is enabled.
    bool validateMenuItem(const MenuItem& item) const;
    // Sends a menu action to the item that carries it.
    void perform(const std::string& action);

    // What the features see of the lifecycle.
    std::optional<int> hubPort() const override { return port; }
    std::optional<std::string> url() const override;
    bool hubReady() const override { return ready; }
    bool hubRunning() const override { return hub.isRunning(); }
    int64_t hubGeneration() const override { return generation; }
    bool isQuitting() const override { return quitting; }
    bool isSwitching() const override { return switching; }
    bool isDemo() const override { return demo; }
    bool testMode() const override;
    Desktop& desktop() override { return desktop_; }
    void alert(const std::string& text) override;
    void itemsChanged() override;
    std::optional<HttpRequest> hubRequest(const std::string& method, const std::string& path,
                                          const std::optional<nlohmann::json>& json,
                                          double timeout) const override;
    void checkSessionAsync(const std::string& label,
                           std::function<void(std::optional<bool>)> done) override;
    void endSession(const std::string& label) override;
    bool confirmQuitIfSessionOpen(const std::string& label) override;
    void refreshAdminStatus() override;
    void beginHubSwap(const std::string& status) override;
    void finishBackupThenStop(std::function<void()> then) override;
    void endHubSwap() override;
    void startSwappedHub() override;
    void setDemo(bool on) override;
    void forgetHubReports() override;
    void terminate() override;

    // The features.
    StatusRefresh& statusRefresh() { return statusRefresh_; }
    LanAccess& lanAccess() { return lan_; }
    Backups& backups() { return backups_; }
    Restore& restorer() { return restore_; }
    ExportData& exporter() { return export_; }
    Diagnostics& diagnostics() { return diagnostics_; }
    DemoMode& demoMode() { return demoMode_; }
    ShellItems& shellItems() { return shell_; }
    Updates& updates() { return updates_; }
    StatusMenu& statusMenu() { return menu_; }

    // Ends the process; tests replace it so that a quit does not end the test runner.
    std::function<void(int)> exitProcess;
    // Makes the status item at launch; absent in tests that run without a tray.
    std::function<StatusTray*(AppDelegate&)> createTray;
    // The tray, when there is one; told when items change so an open menu shows it at once.
    StatusTray* tray = nullptr;

    // The lifecycle's state, in the order the controller declares it.
    HubProcess hub;
    std::optional<int> port;
    RestartPolicy restarts;
    MenuItem statusLine = MenuItem::titled("Starting\u2026");
    MenuItem restartItem = MenuItem::titled("Restart oarly", "restartHub");
    bool openedOnce = false;
    bool loadingPageOpened = false;
    bool ready = false;
    int64_t generation = 0;
    bool quitting = false;
    bool demo = false;
    bool switching = false;

  private:
    // The lifecycle's own menu items: status, restart, open, version, quit.
    class OwnItems : public MenuSection {
      public:
        explicit OwnItems(AppDelegate& app) : app_(app) {}
        bool validateMenuItem(const MenuItem& item) const override;
        void perform(const std::string& action) override;
        void menuWillOpen() override;
        void menuDidClose() override;

      private:
        AppDelegate& app_;
    };

    Desktop& desktop_;
    OwnItems ownItems_{*this};
    MenuItem openItem_ = MenuItem::titled("Open oarly", "openDashboard", "o");
    MenuItem versionItem_;
    MenuItem quitItem_ = MenuItem::titled("Quit oarly", "quitApp", "q");
    bool awaitingTerminateReply_ = false;

    // The features, made after the state they read.
    StatusRefresh statusRefresh_;
    LanAccess lan_;
    Backups backups_;
    Restore restore_;
    ExportData export_;
    Diagnostics diagnostics_;
    DemoMode demoMode_;
    ShellItems shell_;
    Updates updates_;
    StatusMenu menu_;

    // Callbacks that outlive the controller check this before touching it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    void adminStatusArrived(const AdminStatus& status);
    // Lets a running restore tool end, then a running backup, then stops the hub.
    void finishRestoreThenStop(std::function<void()> then);
};
