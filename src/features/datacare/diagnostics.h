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
