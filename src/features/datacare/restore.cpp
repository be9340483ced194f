/*
 * Restores hub data from a chosen backup with two background runs of the restore tool. restore
 * runs it with describe to read the backup's date and counts, and confirmRestore checks the
 * session state and asks the coach. runRestore then stops the hub after its backup and runs the
 * tool with run into the normal data folder. Afterwards it restarts the hub and drops stale backup
 * and hub reports. toolRunning_ marks the second run, and work queued through afterTool runs once
 * it ends. Every callback checks alive_ first.
 */
#include "features/datacare/restore.h"

#include "core/launcher_log.h"
#include "core/paths.h"
#include "core/text.h"
#include "features/datacare/backup_text.h"
#include "features/datacare/backups.h"
#include "hub/hub_process.h"
#include "hub/request_client.h"
#include "hub/sessions.h"
#include "platform/background.h"
#include "platform/main_thread.h"
#include "ui/desktop.h"
#include "ui/menu_rules.h"

#include <algorithm>
#include <vector>

namespace fs = std::filesystem;

namespace {
// The non-empty pieces of `text` between any of the separator characters.
std::vector<std::string> pieces(const std::string& text, const char* separators) {
    // For example, pieces("a::b:", ":") gives {"a", "b"}: empty pieces between adjacent or
    // trailing separators are dropped, and an empty text gives none.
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
    // For example, counted(1, "athlete") gives "1 athlete" and counted(0, "athlete") gives "0
    // athletes".
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

int64_t integerMember(const nlohmann::json& obj, const char* key) {
    auto it = obj.find(key);
    // A missing key or a non-integer value, such as a string or 3.5, counts as 0.
    return it != obj.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

const std::vector<std::string> toolModule = {"-m", "oarly.tools.restore"};
} // namespace

std::string restoreSummary(const std::optional<std::string>& created, int64_t athletes,
                           int64_t sessions) {
    auto when = parseISO(created);
    // An absent or unparsable creation time shows as "Unknown date" rather than failing.
    std::string text = when ? formatter("d MMM yyyy, HH:mm").string(*when) : "Unknown date";
    return text + " \u00b7 " + counted(athletes, "athlete") + " \u00b7 " +
           counted(sessions, "session");
}

RestoreRefusal restoreRefusal(int32_t status, const std::string& standardError) {
    auto lines = pieces(trimmed(standardError), "\r\n");
    const std::string last = lines.empty() ? "" : lines.back();
    std::string suffix;
    // For example, status 1 with last line "ValueError: bad header" logs "restore: refused (status
    // 1): ValueError" and shows the generic alert. Status 2 with last line "backup too new" logs
    // no suffix and shows that line.
    if (status != 2) {
        auto parts = pieces(last, ":");
        suffix = ": " + (parts.empty() ? std::string() : parts.front());
    }
    return RestoreRefusal{
        "restore: refused (status " + std::to_string(status) + ")" + suffix,
        status == 2 && !last.empty() ? last : "The restore didn't finish. See Show logs."};
}

Restore::Restore(HubHost& host, Backups& backups) : host_(host), backups_(backups) {}

void Restore::restoreFromBackup() {
    if (host_.isDemo() || host_.isQuitting() || host_.isSwitching() || !host_.hubPort()) {
        return;
    }
    OpenPanel panel;
    panel.message = "Choose a backup: an oarly-backup-\u2026 folder or an .sqlite file.";
    panel.prompt = "Restore";
    panel.canChooseFiles = true;
    panel.canChooseDirectories = true;
    panel.allowedExtensions = {"sqlite"};
    host_.desktop().activate();
    if (auto chosen = host_.desktop().runOpenPanel(panel)) {
        restore(*chosen);
    }
}

void Restore::afterTool(std::function<void()> then) {
    // With no tool running the work runs at once; otherwise it waits in afterTool_ until
    // runRestore's completion drains the queue.
    if (!toolRunning_) {
        then();
        return;
    }
    afterTool_.push_back(std::move(then));
}

void Restore::restore(const fs::path& backup) {
    if (host_.isQuitting()) {
        return;
    }
    std::error_code ec;
    const bool folder = fs::is_directory(backup, ec);
    LauncherLog::write(std::string("restore: describe ") + (folder ? "folder" : "file"));
    // The tool runs as a separate process, so a relative path is resolved here; if that fails, the
    // given path is passed as is.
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

void Restore::confirmRestore(const fs::path& backup, const PythonResult& described) {
    auto answer = parseJSON(described.out);
    // Anything but status 0 with a JSON object on standard output is refused. The tool's own
    // reason is shown only for status 2 with a non-empty standard error.
    if (described.status != 0 || !answer || !answer->is_object()) {
        const std::string reason = trimmed(described.err);
        LauncherLog::write("restore: describe refused (status " + std::to_string(described.status) +
                           ")");
        host_.alert(described.status == 2 && !reason.empty()
                        ? "Can't restore from this backup: " + reason
                        : "Can't restore from this backup. See Show logs.");
        return;
    }
    // The describe run happened in the background, so the host state is checked again before
    // asking.
    if (host_.isQuitting() || host_.isSwitching() || host_.isDemo()) {
        return;
    }
    // A hub that is not running (the start-up failure case) has no open session.
    bool sessionIsOpen = false;
    if (host_.hubRunning() && host_.url()) {
        std::optional<bool> open = sessionOpen(*host_.url(), "restore");
        if (!open) {
            host_.alert("oarly isn't answering yet. Try again in a moment.");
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
    // Test mode logs the confirmation on one line and goes ahead without a dialog.
    if (host_.testMode()) {
        std::replace(text.begin(), text.end(), '\n', ' ');
        LauncherLog::write("restore: confirm (test mode): " + text);
    } else {
        Alert a;
        a.message = "Restore from this backup?";
        a.informative = text;
        a.buttons = {"Restore", "Cancel"};
        if (host_.desktop().runAlert(a) != alertFirstButton) {
            LauncherLog::write("restore: cancelled");
            return;
        }
        // A quit or another switch may have begun while the dialog was up.
        if (host_.isQuitting() || host_.isSwitching()) {
            return;
        }
    }
    // The session is ended only after the coach has confirmed.
    if (sessionIsOpen) {
        host_.endSession("restore");
    }
    runRestore(backup);
}

void Restore::runRestore(const fs::path& backup) {
    host_.beginHubSwap("Restoring\u2026");
    // Always the normal data folder: demo data is never restored into.
    const fs::path data = Paths::dataDir(false);
    std::weak_ptr<bool> alive = alive_;
    host_.finishBackupThenStop([this, alive, backup, data] {
        if (alive.expired()) {
            return;
        }
        // A quit that began while the hub stopped wins: the data stays as it is.
        if (host_.isQuitting()) {
            LauncherLog::write("restore: not started (quitting)");
            host_.endHubSwap();
            return;
        }
        // Set on the main thread before the tool starts and cleared in its completion, so
        // afterTool can tell whether to wait.
        toolRunning_ = true;
        runInBackground([this, alive, backup, data] {
            auto args = toolModule;
            args.insert(args.end(), {"run", backup.string(), data.string()});
            PythonResult result = HubProcess::runPython(args);
            postToMain([this, alive, result] {
                if (alive.expired()) {
                    return;
                }
                toolRunning_ = false;
                host_.endHubSwap();
                if (result.status == 0) {
                    LauncherLog::write("restore: done " + trimmed(result.out));
                } else {
                    // A non-zero status is logged and alerted, yet the hub is still restarted
                    // below.
                    RestoreRefusal refusal = restoreRefusal(result.status, result.err);
                    LauncherLog::write(refusal.logLine);
                    host_.alert(refusal.alert);
                }
                // The coach is never left without a hub, whatever the tool did.
                if (!host_.isQuitting()) {
                    host_.forgetHubReports();
                    // The restored data has different backups, so the backup status is forgotten
                    // and the items are redrawn before the new hub reports.
                    backups_.forgetStatus();
                    backups_.refreshBackupItems();
                    host_.startSwappedHub();
                }
                host_.itemsChanged();
                // toolRunning_ is already false, so any afterTool call made by a queued callback
                // runs at once instead of joining this queue.
                auto waiting = std::move(afterTool_);
                afterTool_.clear();
                for (auto& then : waiting) {
                    then();
                }
            });
        });
    });
}

bool Restore::validateMenuItem(const MenuItem& item) const {
    return menuItemEnabled(item.action, hubMenuState(host_));
}

void Restore::perform(const std::string& action) {
    if (action == "restoreFromBackup") {
        restoreFromBackup();
    }
}
