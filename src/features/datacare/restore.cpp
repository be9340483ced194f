#include "features/datacare/restore.h"

#include "app/app_delegate.h"
#include "core/launcher_log.h"
#include "core/paths.h"
#include "core/text.h"
#include "features/datacare/backup_text.h"
#include "hub/request_client.h"
#include "hub/sessions.h"
#include "platform/background.h"
#include "platform/main_thread.h"
#include "ui/desktop.h"

#include <algorithm>
#include <vector>

namespace fs = std::filesystem;

namespace {
// The non-empty pieces of `text` between any of the separator characters.
std::vector<std::string> pieces(const std::string& text, const char* separators) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of(separators, start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end > start) {
            out.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return out;
}

std::string counted(int64_t n, const std::string& word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

int64_t integerMember(const nlohmann::json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

const std::vector<std::string> toolModule = {"-m", "oarly.tools.restore"};
} // namespace

std::string restoreSummary(const std::optional<std::string>& created, int64_t athletes,
                           int64_t sessions) {
    auto when = parseISO(created);
    std::string text = when ? formatter("d MMM yyyy, HH:mm").string(*when) : "Unknown date";
    return text + " \u00b7 " + counted(athletes, "athlete") + " \u00b7 " +
           counted(sessions, "session");
}

RestoreRefusal restoreRefusal(int32_t status, const std::string& standardError) {
    auto lines = pieces(trimmed(standardError), "\r\n");
    const std::string last = lines.empty() ? "" : lines.back();
    std::string suffix;
    if (status != 2) {
        auto parts = pieces(last, ":");
        suffix = ": " + (parts.empty() ? std::string() : parts.front());
    }
    return RestoreRefusal{
        "restore: refused (status " + std::to_string(status) + ")" + suffix,
        status == 2 && !last.empty() ? last : "The restore didn't finish. See Show logs."};
}

void AppDelegate::restoreFromBackup() {
    if (demo || quitting || switching || !port) {
        return;
    }
    OpenPanel panel;
    panel.message = "Choose a backup: an oarly-backup-\u2026 folder or an .sqlite file.";
    panel.prompt = "Restore";
    panel.canChooseFiles = true;
    panel.canChooseDirectories = true;
    panel.allowedExtensions = {"sqlite"};
    desktop.activate();
    if (auto chosen = desktop.runOpenPanel(panel)) {
        restore(*chosen);
    }
}

void AppDelegate::restore(const fs::path& backup) {
    std::error_code ec;
    const bool folder = fs::is_directory(backup, ec);
    LauncherLog::write(std::string("restore: describe ") + (folder ? "folder" : "file"));
    fs::path absolute = fs::absolute(backup, ec);
    if (ec) {
        absolute = backup;
    }
    std::weak_ptr<bool> alive = alive_;
    runInBackground([this, alive, absolute] {
        auto args = toolModule;
        args.insert(args.end(), {"describe", absolute.string()});
        PythonResult described = HubProcess::runPython(args);
        postToMain([this, alive, absolute, described] {
            if (!alive.expired()) {
                confirmRestore(absolute, described);
            }
        });
    });
}

void AppDelegate::confirmRestore(const fs::path& backup, const PythonResult& described) {
    auto answer = parseJSON(described.out);
    if (described.status != 0 || !answer || !answer->is_object()) {
        const std::string reason = trimmed(described.err);
        LauncherLog::write("restore: describe refused (status " + std::to_string(described.status) +
                           ")");
        alert(described.status == 2 && !reason.empty()
                  ? "Can't restore from this backup: " + reason
                  : "Can't restore from this backup. See Show logs.");
        return;
    }
    if (quitting || switching || demo) {
        return;
    }
    // A hub that is not running (the start-up failure case) has no open session.
    bool sessionIsOpen = false;
    if (hub.isRunning() && url()) {
        std::optional<bool> open = sessionOpen(*url(), "restore");
        if (!open) {
            alert("oarly isn't answering yet. Try again in a moment.");
            return;
        }
        sessionIsOpen = *open;
    }
    std::optional<std::string> created;
    auto c = answer->find("created");
    if (c != answer->end() && c->is_string()) {
        created = c->get<std::string>();
    }
    std::string text = restoreSummary(created, integerMember(*answer, "athletes"),
                                      integerMember(*answer, "sessions")) +
                       "\n\nThe current data is set aside, not deleted.";
    if (sessionIsOpen) {
        text += " The open session will be ended.";
    }
    if (testMode()) {
        std::replace(text.begin(), text.end(), '\n', ' ');
        LauncherLog::write("restore: confirm (test mode): " + text);
    } else {
        Alert a;
        a.message = "Restore from this backup?";
        a.informative = text;
        a.buttons = {"Restore", "Cancel"};
        if (desktop.runAlert(a) != alertFirstButton) {
            LauncherLog::write("restore: cancelled");
            return;
        }
        // A quit or another switch may have begun while the dialog was up.
        if (quitting || switching) {
            return;
        }
    }
    if (sessionIsOpen) {
        endSession("restore");
    }
    runRestore(backup);
}

void AppDelegate::runRestore(const fs::path& backup) {
    beginHubSwap("Restoring\u2026");
    // Always the normal data folder: demo data is never restored into.
    const fs::path data = Paths::dataDir(false);
    std::weak_ptr<bool> alive = alive_;
    finishBackupThenStop([this, alive, backup, data] {
        if (alive.expired()) {
            return;
        }
        runInBackground([this, alive, backup, data] {
            auto args = toolModule;
            args.insert(args.end(), {"run", backup.string(), data.string()});
            PythonResult result = HubProcess::runPython(args);
            postToMain([this, alive, result] {
                if (alive.expired()) {
                    return;
                }
                switching = false;
                if (result.status == 0) {
                    LauncherLog::write("restore: done " + trimmed(result.out));
                } else {
                    RestoreRefusal refusal = restoreRefusal(result.status, result.err);
                    LauncherLog::write(refusal.logLine);
                    alert(refusal.alert);
                }
                // The coach is never left without a hub, whatever the tool did.
                if (!quitting) {
                    resetLANState();
                    backupStatus.reset();
                    refreshLANItems();
                    refreshBackupItems();
                    startSwappedHub();
                }
                itemsChanged();
            });
        });
    });
}

void AppDelegate::resetLANState() {
    lan = false;
    lanNoPinLogged = false;
    rememberedLANTried = false;
    lanStuckLogged = false;
    pinSet.reset();
}
