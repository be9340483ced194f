/*
 * AppDelegate entry points for data care and updates: every one here does nothing except
 * checkForUpdates, which forwards to the updater only when one exists.
 */
#include "app/app_delegate.h"
#include "features/updates/updater.h"

void AppDelegate::restoreFromBackup() {}
void AppDelegate::restore(const std::filesystem::path&) {}
void AppDelegate::exportAllData() {}
void AppDelegate::saveDiagnostics() {}
void AppDelegate::saveDiagnosticsFallback() {}
void AppDelegate::toggleDemo() {}
void AppDelegate::wipeDemoData() {}
void AppDelegate::checkForUpdates() {
    if (updater) {
        updater->checkForUpdates();
    }
}
void AppDelegate::installUpdateNow() {}
