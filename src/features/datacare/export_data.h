#pragma once

#include "features/datacare/backup_text.h"
#include "platform/http_session.h"

#include <filesystem>
#include <optional>
#include <string>

// The default name of an export archive, by local date: "oarly-export-2026-03-01.zip".
std::string exportName(Instant now);

// Where the archive is written while it downloads: the chosen name with ".partial" appended.
std::filesystem::path exportPartialPath(const std::filesystem::path& chosen);

// Runs when the download into the partial file has ended: a complete 200 answer is moved to
// the chosen name, anything else is removed. Gives nothing on success, else the reason.
std::optional<std::string> finishExport(const HttpResponse& response, bool complete,
                                        const std::filesystem::path& chosen);

#include "hub/hub_host.h"
#include "ui/menu_item.h"
#include "ui/menu_section.h"

#include <memory>
#include <vector>

// "Export all data…": the hub's export archive, streamed into a file the coach chooses.
class ExportData : public MenuSection {
  public:
    explicit ExportData(HubHost& host) : host_(host) {}

    std::vector<MenuItem*> menuItems() { return {&exportItem_}; }
    void exportAllData();
    bool exporting() const { return exporting_; }

    bool validateMenuItem(const MenuItem& item) const override;
    void perform(const std::string& action) override;

  private:
    HubHost& host_;
    bool exporting_ = false;
    MenuItem exportItem_ = MenuItem::titled("Export all data\u2026", "exportAllData");
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
