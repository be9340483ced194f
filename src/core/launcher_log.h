#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

// The launcher's only logger: one time-stamped line per event to stderr and launcher.log.
namespace LauncherLog {
// Never fails; callable from any thread. Lines never interleave.
void write(std::string_view message);

// "2026-03-01T18:04:05.123Z" for the given instant (UTC, milliseconds).
std::string stamp(std::chrono::system_clock::time_point when);
} // namespace LauncherLog

// Generation n of a log name: hub.log -> hub.1.log, hub -> hub.1.
std::string logGenerationName(const std::string& name, int n);

// Keeps `keep` generations of dir/name; throws std::filesystem::filesystem_error on the first
// step that fails.
void rotateLogs(const std::filesystem::path& dir, const std::string& name, int keep = 3);

// Once per launcher run: rotates hub.log and launcher.log, logging any failure.
void rotateLaunchLogs();
