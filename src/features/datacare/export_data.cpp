/*
 * Exports all hub data into a zip the coach picks. exportAllData asks for a file name, then
 * downloads the hub's export into a sibling .partial file. finishExport decides the outcome in the
 * download callback, and the result is posted to the main thread, where exporting_ is cleared and
 * the file is revealed or the failure shown. exporting_ blocks a second export and feeds
 * validateMenuItem so the menu item reflects it.
 */
#include "features/datacare/export_data.h"

#include "core/launcher_log.h"
#include "features/datacare/reveal_file.h"
#include "platform/main_thread.h"
#include "ui/desktop.h"
#include "ui/menu_rules.h"

namespace fs = std::filesystem;

std::string exportName(Instant now) {
    return "oarly-export-" + formatter("yyyy-MM-dd").string(now) + ".zip";
}

// For example, "/Users/x/a.zip" becomes "/Users/x/a.zip.partial"; += appends to the file name
// rather than adding a path component.
fs::path exportPartialPath(const fs::path& chosen) {
    fs::path partial = chosen;
    partial += ".partial";
    return partial;
}

std::optional<std::string> finishExport(const HttpResponse& response, bool complete,
                                        const fs::path& chosen) {
    const fs::path partial = exportPartialPath(chosen);
    std::error_code ignored;
    if (response.status == 200 && complete) {
        // One rename replaces an existing file, so the chosen name holds either the old file
        // or the whole new archive, never a part of it.
        std::error_code ec;
        fs::rename(partial, chosen, ec);
        if (!ec) {
            return std::nullopt;
        }
        fs::remove(partial, ignored);
        return ec.message();
    }
    fs::remove(partial, ignored);
    // A transport error wins over the status; otherwise a 200 that did not complete is reported,
    // then any other status.
    if (!response.error.empty()) {
        return response.error;
    }
    if (response.status == 200) {
        // The answer began but the archive never arrived whole.
        return std::string("the download did not finish");
    }
    // For example, status 503 gives "the hub answered 503", and no status gives "the hub answered
    // nothing".
    return "the hub answered " +
           (response.status ? std::to_string(*response.status) : std::string("nothing"));
}

void ExportData::exportAllData() {
    if (host_.isDemo() || exporting_) {
        return;
    }
    SavePanel panel;
    panel.suggestedName = exportName(std::chrono::system_clock::now());
    panel.allowedExtensions = {"zip"};
    panel.canCreateDirectories = true;
    host_.desktop().activate();
    auto chosen = host_.desktop().runSavePanel(panel);
    if (!chosen) {
        return;
    }
    auto request = host_.hubRequest("GET", "api/admin/export.zip", std::nullopt, 600);
    // Returning here, before exporting_ is set, leaves the menu as it was.
    if (!request) {
        return;
    }
    // Set before the download starts so the item is disabled at once; only the main-thread
    // completion clears it.
    exporting_ = true;
    host_.itemsChanged();
    LauncherLog::write("export: file");
    // The archive streams into the partial file beside the chosen one; a stale partial file
    // goes first, so nothing it points to is written through.
    const fs::path target = *chosen;
    std::error_code ignored;
    fs::remove(exportPartialPath(target), ignored);
    std::weak_ptr<bool> alive = alive_;
    HttpSession::shared().downloadTask(*request, exportPartialPath(target),
                                       [this, alive, target](HttpResponse response, bool complete) {
                                           // The rename or removal happens in the download
                                           // callback, before the hop to the main thread.
                                           std::optional<std::string> failure =
                                               finishExport(response, complete, target);
                                           postToMain([this, alive, target, failure] {
                                               if (alive.expired()) {
                                                   return;
                                               }
                                               exporting_ = false;
                                               host_.itemsChanged();
                                               if (!failure) {
                                                   LauncherLog::write("export saved");
                                                   revealFile(host_, target);
                                                   return;
                                               }
                                               LauncherLog::write("export failed: " + *failure);
                                               host_.alert("Couldn't export the data: " + *failure);
                                           });
                                       });
}

bool ExportData::validateMenuItem(const MenuItem& item) const {
    MenuState s = hubMenuState(host_);
    // Only this section knows whether an export runs, so it overlays that onto the shared hub menu
    // state.
    s.exporting = exporting_;
    return menuItemEnabled(item.action, s);
}

void ExportData::perform(const std::string& action) {
    if (action == "exportAllData") {
        exportAllData();
    }
}
