/*
 * Reveals the file in the desktop file manager, except in test mode, where it only logs.
 */
#include "features/datacare/reveal_file.h"

#include "core/launcher_log.h"
#include "hub/hub_host.h"
#include "ui/desktop.h"

void revealFile(HubHost& host, const std::filesystem::path& file) {
    if (host.testMode()) {
        LauncherLog::write("test mode: not revealing the file");
        return;
    }
    host.desktop().revealFile(file);
}
