#include "app/app_delegate.h"
#include "core/launcher_log.h"
#include "features/datacare/backup_text.h"
#include "hub/request_client.h"
#include "ui/desktop.h"

void AppDelegate::refreshBackupItems() {
    lastBackupItem.title = backingUp
                               ? "Backing up\u2026"
                               : backupMenuText(backupStatus, std::chrono::system_clock::now());
    std::optional<std::string> path;
    if (backupStatus && backupStatus->is_object()) {
        auto folder = backupStatus->find("folder");
        if (folder != backupStatus->end() && folder->is_object()) {
            auto p = folder->find("path");
            if (p != folder->end() && p->is_string()) {
                path = p->get<std::string>();
            }
        }
    }
    if (demo) {
        folderItem.title = "";
        folderItem.hidden = true;
    } else {
        auto text = backupFolderText(path);
        folderItem.title = text.value_or("");
        folderItem.hidden = !text;
    }
    itemsChanged();
}

void AppDelegate::backUpNow() {
    if (demo || backingUp) {
        return;
    }
    auto request = hubRequest("POST", "api/admin/backup", nlohmann::json::object(), 600);
    if (!request) {
        return;
    }
    backingUp = true;
    refreshBackupItems();
    LauncherLog::write("back up now");
    std::weak_ptr<bool> alive = alive_;
    send(*request, [this, alive](std::optional<int> status, std::optional<std::string> body) {
        if (alive.expired()) {
            return;
        }
        backingUp = false;
        auto parsed = parseJSON(body);
        std::optional<nlohmann::json> answer;
        if (parsed && parsed->is_object()) {
            answer = parsed;
        }
        if (status == 200 && answer) {
            backupStatus = answer;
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
        if (status == 200 && ok) {
            LauncherLog::write("back up now done");
            return;
        }
        LauncherLog::write(
            "back up now failed: " + (status ? std::to_string(*status) : std::string("no answer")) +
            " " + error);
        alert("The backup didn't finish. See Show logs.");
    });
}

void AppDelegate::chooseBackupFolder() {
    if (demo) {
        return;
    }
    OpenPanel panel;
    panel.message =
        "Choose where oarly keeps a second copy of its backups (a USB stick or iCloud Drive).";
    panel.prompt = "Choose";
    panel.canChooseFiles = false;
    panel.canChooseDirectories = true;
    panel.canCreateDirectories = true;
    desktop.activate();
    auto chosen = desktop.runOpenPanel(panel);
    if (!chosen) {
        return;
    }
    auto request = hubRequest("PUT", "api/admin/backup-folder",
                              nlohmann::json{{"path", chosen->string()}}, 10);
    if (!request) {
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    send(*request, [this, alive](std::optional<int> status, std::optional<std::string>) {
        if (alive.expired()) {
            return;
        }
        if (status == 204) {
            LauncherLog::write("backup folder chosen");
            refreshAdminStatus();
            return;
        }
        LauncherLog::write("backup folder: PUT gave " +
                           (status ? std::to_string(*status) : std::string("no answer")));
        alert(status == 422 ? "That folder can't be found."
                            : "Couldn't set the backup folder. See Show logs.");
    });
}
