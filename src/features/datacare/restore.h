#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The first line of the restore confirmation, for example
// "3 Mar 2026, 18:40 · 12 athletes · 1 session".
std::string restoreSummary(const std::optional<std::string>& created, int64_t athletes,
                           int64_t sessions);

// What the log and the coach are told when the restore tool ended with a status other than 0.
struct RestoreRefusal {
    std::string logLine;
    std::string alert;
};
// Status 2 is the tool's own refusal: its last line of standard error is meant for the coach.
// Any other status is a failure, and the first ":"-piece of that line (for a Python program,
// the exception's class) goes to the log.
RestoreRefusal restoreRefusal(int32_t status, const std::string& standardError);
