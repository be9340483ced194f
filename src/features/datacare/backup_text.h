#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

using Instant = std::chrono::system_clock::time_point;

// An internet date-time with a zone ("2026-03-01T07:45:00Z", "…+01:00"); fractional seconds
// are not accepted.
std::optional<Instant> parseISO(const std::optional<std::string>& text);

// Formats instants in the current time zone with the fixed English names of en_US_POSIX.
// Patterns use yyyy, MMM, MM, dd, d, HH and mm; other letters are copied as they are.
struct DateFormatter {
    std::string format;
    std::string string(Instant when) const;
};
DateFormatter formatter(const std::string& format);

// Whole calendar days from the day of `from` to the day of `to`, in the current time zone.
int calendarDaysBetween(Instant from, Instant to);

std::string lastBackupText(const std::optional<std::string>& at, Instant now);
std::string backupMenuText(const std::optional<nlohmann::json>& status, Instant now);
std::optional<std::string> backupFolderText(const std::optional<std::string>& path);
