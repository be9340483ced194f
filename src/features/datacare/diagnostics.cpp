/*
 * Saves a diagnostics archive to the Desktop by one of two routes. When the hub is ready and
 * running, it is asked over HTTP to write the archive. A non-200 or missing answer falls back to
 * running the diagnostics tool on a background thread, with the result brought back to the main
 * thread. saveDiagnosticsFallback runs the same tool synchronously. Each route gets its path from
 * diagnosticsPath, which alerts the coach itself on failure, and every asynchronous callback
 * checks alive_ before touching this object.
 */
#include "features/datacare/diagnostics.h"

#include "core/launcher_log.h"
#include "core/paths.h"
#include "core/text.h"
#include "features/datacare/reveal_file.h"
#include "hub/hub_process.h"
#include "hub/request_client.h"
#include "platform/background.h"
#include "platform/main_thread.h"
#include "ui/menu_rules.h"

namespace fs = std::filesystem;

namespace {
const char* const failedText = "Couldn't save diagnostics. See Show logs.";
} // namespace

std::string diagnosticsName(Instant now) {
    // Names are per minute, so two saves within the same minute produce the same path.
    return "oarly-diagnostics-" + formatter("yyyy-MM-dd-HHmm").string(now) + ".zip";
}

bool writeDiagnosticsWithoutHub(const fs::path& archive, const fs::path& data) {
    PythonResult r = HubProcess::runPython(
        {"-m", "oarly.diagnostics", archive.string(), data.string(), Paths::logsDir().string()});
    // Only exit status 0 counts as written; any other status logs the trimmed standard error and
    // returns false.
    if (r.status == 0) {
        LauncherLog::write("diagnostics saved without the hub: " + archive.filename().string());
        return true;
    }
    LauncherLog::write("diagnostics failed (status " + std::to_string(r.status) +
                       "): " + trimmed(r.err));
    return false;
}

std::optional<fs::path> Diagnostics::diagnosticsPath() {
    const fs::path folder = Paths::homeURL() / "Desktop";
    std::error_code ec;
    // Creates the Desktop folder when it is missing; on error the coach is alerted here, so
    // callers only need to return on nullopt.
    fs::create_directories(folder, ec);
    if (ec) {
        LauncherLog::write("diagnostics: no Desktop folder: " + ec.message());
        host_.alert(failedText);
        return std::nullopt;
    }
    return folder / diagnosticsName(std::chrono::system_clock::now());
}

void Diagnostics::saveDiagnostics() {
    // If the hub is not both ready and running, or no request can be built, the tool route is
    // taken instead.
    if (host_.hubReady() && host_.hubRunning()) {
        auto archive = diagnosticsPath();
        if (!archive) {
            return;
        }
        auto request = host_.hubRequest("POST", "api/admin/diagnostics",
                                        nlohmann::json{{"path", archive->string()}}, 60);
        if (request) {
            std::weak_ptr<bool> alive = alive_;
            const fs::path target = *archive;
            send(*request, [this, alive, target](std::optional<int> status,
                                                 std::optional<std::string>) {
                if (alive.expired()) {
                    return;
                }
                if (status == 200) {
                    LauncherLog::write("diagnostics saved: " + target.filename().string());
                    revealFile(host_, target);
                    return;
                }
                // Any status other than 200, including no answer, falls back to the tool, which
                // asks diagnosticsPath for its own archive path.
                LauncherLog::write("diagnostics: hub gave " +
                                   (status ? std::to_string(*status) : std::string("no answer")) +
                                   "; without the hub instead");
                saveDiagnosticsInBackground();
            });
            return;
        }
    }
    saveDiagnosticsInBackground();
}

void Diagnostics::saveDiagnosticsInBackground() {
    auto archive = diagnosticsPath();
    if (!archive) {
        return;
    }
    const fs::path target = *archive;
    const fs::path data = Paths::dataDir(host_.isDemo());
    std::weak_ptr<bool> alive = alive_;
    runInBackground([this, alive, target, data] {
        const bool written = writeDiagnosticsWithoutHub(target, data);
        postToMain([this, alive, target, written] {
            if (!alive.expired()) {
                diagnosticsWritten(target, written);
            }
        });
    });
}

void Diagnostics::diagnosticsWritten(const fs::path& archive, bool written) {
    if (written) {
        revealFile(host_, archive);
    } else {
        host_.alert(failedText);
    }
}

void Diagnostics::saveDiagnosticsFallback() {
    auto archive = diagnosticsPath();
    if (!archive) {
        return;
    }
    // On the main thread: the start-up failure dialog waits for the archive.
    diagnosticsWritten(*archive,
                       writeDiagnosticsWithoutHub(*archive, Paths::dataDir(host_.isDemo())));
}

bool Diagnostics::validateMenuItem(const MenuItem& item) const {
    return menuItemEnabled(item.action, hubMenuState(host_));
}

void Diagnostics::perform(const std::string& action) {
    if (action == "saveDiagnostics") {
        saveDiagnostics();
    }
}
