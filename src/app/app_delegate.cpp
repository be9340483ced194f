#include "app/app_delegate.h"

#include "core/launcher_log.h"
#include "core/paths.h"
#include "core/test_mode.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

AppDelegate::AppDelegate(const std::vector<std::string>& arguments, QObject* parent)
    : QObject(parent),
      // Log lines are written unbuffered, so nothing is lost by leaving without unwinding;
      // unwinding could race with background threads that are still waiting on children.
      exitProcess([](int code) {
          std::fflush(nullptr);
          ::_exit(code);
      }),
      demo(std::find(arguments.begin(), arguments.end(), "--demo") != arguments.end()) {}

AppDelegate::~AppDelegate() = default;

bool AppDelegate::testMode() const {
    return appTestMode();
}

void AppDelegate::applicationDidFinishLaunching() {
    std::string line =
        "launch pid " + std::to_string(getpid()) + " from " + Paths::bundleRoot().string();
    if (testMode()) {
        line += " (test mode)";
    }
    if (demo) {
        line += " (demo)";
    }
    LauncherLog::write(line);
}

void AppDelegate::openRequested() {
    LauncherLog::write("open requested");
    if (ready) {
        openDashboard();
    }
}

bool AppDelegate::applicationShouldHandleReopen(bool) {
    LauncherLog::write("reopen");
    if (ready) {
        openDashboard();
    }
    return false;
}

void AppDelegate::quitFromSignal() {
    if (quitting) {
        return;
    }
    LauncherLog::write("SIGTERM: quitting");
    quitting = true;
    finishBackupThenStop([this] {
        LauncherLog::write("exit 0");
        exitProcess(0);
    });
}

void AppDelegate::openDashboard() {}

void AppDelegate::finishBackupThenStop(std::function<void()> then) {
    then();
}
