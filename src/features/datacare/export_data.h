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
