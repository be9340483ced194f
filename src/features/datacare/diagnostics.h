#pragma once

#include "features/datacare/backup_text.h"

#include <filesystem>
#include <string>

// The archive name, by local minute: "oarly-diagnostics-2026-03-01-1842.zip".
std::string diagnosticsName(Instant now);

// Runs the hub's diagnostics tool on the calling thread (it blocks) and logs the outcome;
// true when the tool wrote the archive.
bool writeDiagnosticsWithoutHub(const std::filesystem::path& archive,
                                const std::filesystem::path& data);

#include "hub/hub_host.h"
#include "ui/menu_item.h"
#include "ui/menu_section.h"

#include <memory>
#include <optional>
#include <vector>

// "Save diagnostics…": an archive on the Desktop, made by the hub when it runs, else by its
// diagnostics tool.
class Diagnostics : public MenuSection {
  public:
    explicit Diagnostics(HubHost& host) : host_(host) {}

    std::vector<MenuItem*> menuItems() { return {&diagnosticsItem_}; }
    void saveDiagnostics();
    // Without the hub, on the calling thread: the start-up failure dialog waits for it.
    void saveDiagnosticsFallback();

    bool validateMenuItem(const MenuItem& item) const override;
    void perform(const std::string& action) override;

  private:
    HubHost& host_;
    MenuItem diagnosticsItem_ = MenuItem::titled("Save diagnostics\u2026", "saveDiagnostics");
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    std::optional<std::filesystem::path> diagnosticsPath();
    void saveDiagnosticsInBackground();
    void diagnosticsWritten(const std::filesystem::path& archive, bool written);
};
