/*
 * Keeps the backup menu items and runs the two backup actions. Its state is the last known status,
 * set from admin status or from a backup answer, plus a backingUp_ flag; refreshBackupItems
 * rebuilds both items from these and tells the host. backUpNow posts a backup and shows "Backing
 * up…" until the answer comes, then stores the status and alerts on failure. chooseBackupFolder
 * asks for a folder, sends it, and on success has the host fetch the admin status again.
 */
#include "features/datacare/backups.h"

#include "core/launcher_log.h"
#include "features/datacare/backup_text.h"
#include "hub/request_client.h"
#include "ui/desktop.h"
#include "ui/menu_rules.h"

Backups::Backups(HubHost& host) : host_(host) {
    // The folder item is shown indented under the last-backup item.
    folderItem_.indent = 1;
}

void Backups::adminStatus(const std::optional<nlohmann::json>& backup) {
    backupStatus_ = backup;
    refreshBackupItems();
}

void Backups::forgetStatus() {
    // The items are not rebuilt here; the titles change at the next refresh, such as when the menu
    // opens.
    backupStatus_.reset();
}

void Backups::refreshBackupItems() {
    // While a backup runs, this title replaces the status text whatever the status holds.
    lastBackupItem_.title = backingUp_
                                ? "Backing up\u2026"
                                : backupMenuText(backupStatus_, std::chrono::system_clock::now());
    std::optional<std::string> path;
    if (backupStatus_ && backupStatus_->is_object()) {
        auto folder = backupStatus_->find("folder");
        if (folder != backupStatus_->end() && folder->is_object()) {
            auto p = folder->find("path");
            if (p != folder->end() && p->is_string()) {
                path = p->get<std::string>();
            }
        }
    }
    // In demo mode the folder item is always hidden.
    if (host_.isDemo()) {
        folderItem_.title = "";
        folderItem_.hidden = true;
    } else {
        auto text = backupFolderText(path);
        folderItem_.title = text.value_or("");
        folderItem_.hidden = !text;
    }
    host_.itemsChanged();
}

void Backups::backUpNow() {
    // Only one backup runs at a time, and none in demo mode.
    if (host_.isDemo() || backingUp_) {
        return;
    }
    auto request = host_.hubRequest("POST", "api/admin/backup", nlohmann::json::object(), 600);
    // Without a request nothing changes, and the flag is not set, so the menu does not stay on
    // "Backing up…".
    if (!request) {
        return;
    }
    backingUp_ = true;
    refreshBackupItems();
    LauncherLog::write("back up now");
    std::weak_ptr<bool> alive = alive_;
    send(*request, [this, alive](std::optional<int> status, std::optional<std::string> body) {
        if (alive.expired()) {
            return;
        }
        // The flag clears on any answer, including none at all.
        backingUp_ = false;
        auto parsed = parseJSON(body);
        std::optional<nlohmann::json> answer;
        if (parsed && parsed->is_object()) {
            answer = parsed;
        }
        // Only a 200 with an object body replaces the status; otherwise the previous status and
        // its text stay.
        if (status == 200 && answer) {
            backupStatus_ = answer;
        }
        refreshBackupItems();
        const nlohmann::json* localObj = nullptr;
        if (answer && answer->contains("local") && (*answer)["local"].is_object()) {
            localObj = &(*answer)["local"];
        }
        bool ok = false;
        std::string error;
        if (localObj != nullptr) {
            auto okIt = localObj->find("ok");
            ok = okIt != localObj->end() && okIt->is_boolean() && okIt->get<bool>();
            auto errIt = localObj->find("error");
            if (errIt != localObj->end() && errIt->is_string()) {
                error = errIt->get<std::string>();
            }
        }
        // Success needs both a 200 and local.ok true. A 200 whose local.ok is false, or missing,
        // is logged with the status and error text and then alerted.
        if (status == 200 && ok) {
            LauncherLog::write("back up now done");
            return;
        }
        LauncherLog::write(
            "back up now failed: " + (status ? std::to_string(*status) : std::string("no answer")) +
            " " + error);
        host_.alert("The backup didn't finish. See Show logs.");
    });
}

void Backups::chooseBackupFolder() {
    if (host_.isDemo()) {
        return;
    }
    OpenPanel panel;
    panel.message =
        "Choose where oarly keeps a second copy of its backups (a USB stick or iCloud Drive).";
    panel.prompt = "Choose";
    panel.canChooseFiles = false;
    panel.canChooseDirectories = true;
    panel.canCreateDirectories = true;
    host_.desktop().activate();
    auto chosen = host_.desktop().runOpenPanel(panel);
    if (!chosen) {
        return;
    }
    auto request = host_.hubRequest("PUT", "api/admin/backup-folder",
                                    nlohmann::json{{"path", chosen->string()}}, 10);
    if (!request) {
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    send(*request, [this, alive](std::optional<int> status, std::optional<std::string>) {
        if (alive.expired()) {
            return;
        }
        // On 204 the new folder is fetched through refreshAdminStatus rather than read from the
        // empty body.
        if (status == 204) {
            LauncherLog::write("backup folder chosen");
            host_.refreshAdminStatus();
            return;
        }
        LauncherLog::write("backup folder: PUT gave " +
                           (status ? std::to_string(*status) : std::string("no answer")));
        // Only 422 is worded as a folder that can't be found; every other result, including no
        // answer, gets the general message.
        host_.alert(status == 422 ? "That folder can't be found."
                                  : "Couldn't set the backup folder. See Show logs.");
    });
}

bool Backups::validateMenuItem(const MenuItem& item) const {
    MenuState s = hubMenuState(host_);
    // backingUp_ is laid over the hub's menu state, so items can depend on whether a backup is
    // running.
    s.backingUp = backingUp_;
    return menuItemEnabled(item.action, s);
}

void Backups::perform(const std::string& action) {
    // Any other action name is ignored.
    if (action == "backUpNow") {
        backUpNow();
    } else if (action == "chooseBackupFolder") {
        chooseBackupFolder();
    }
}

void Backups::menuWillOpen() {
    refreshBackupItems();
}
