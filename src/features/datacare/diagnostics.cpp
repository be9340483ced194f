#include "features/datacare/diagnostics.h"

#include "app/app_delegate.h"
#include "core/launcher_log.h"
#include "core/paths.h"
#include "core/text.h"
#include "hub/request_client.h"
#include "platform/background.h"
#include "platform/main_thread.h"

namespace fs = std::filesystem;

namespace {
const char* const failedText = "Couldn't save diagnostics. See Show logs.";
} // namespace

std::string diagnosticsName(Instant now) {
    return "oarly-diagnostics-" + formatter("yyyy-MM-dd-HHmm").string(now) + ".zip";
}

bool writeDiagnosticsWithoutHub(const fs::path& archive, const fs::path& data) {
    PythonResult r = HubProcess::runPython(
        {"-m", "oarly.diagnostics", archive.string(), data.string(), Paths::logsDir().string()});
    if (r.status == 0) {
        LauncherLog::write("diagnostics saved without the hub: " + archive.filename().string());
        return true;
    }
    LauncherLog::write("diagnostics failed (status " + std::to_string(r.status) +
                       "): " + trimmed(r.err));
    return false;
}

std::optional<fs::path> AppDelegate::diagnosticsPath() {
    const fs::path folder = Paths::homeURL() / "Desktop";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        LauncherLog::write("diagnostics: no Desktop folder: " + ec.message());
        alert(failedText);
        return std::nullopt;
    }
    return folder / diagnosticsName(std::chrono::system_clock::now());
}

void AppDelegate::saveDiagnostics() {
    if (ready && hub.isRunning()) {
        auto archive = diagnosticsPath();
        if (!archive) {
            return;
        }
        auto request = hubRequest("POST", "api/admin/diagnostics",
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
                    revealFile(target);
                    return;
                }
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

void AppDelegate::saveDiagnosticsInBackground() {
    auto archive = diagnosticsPath();
    if (!archive) {
        return;
    }
    const fs::path target = *archive;
    const fs::path data = Paths::dataDir(demo);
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

void AppDelegate::diagnosticsWritten(const fs::path& archive, bool written) {
    if (written) {
        revealFile(archive);
    } else {
        alert(failedText);
    }
}

void AppDelegate::saveDiagnosticsFallback() {
    auto archive = diagnosticsPath();
    if (!archive) {
        return;
    }
    // On the main thread: the start-up failure dialog waits for the archive.
    diagnosticsWritten(*archive, writeDiagnosticsWithoutHub(*archive, Paths::dataDir(demo)));
}
