/*
 * Builds the UpdateError values the update code reports, each tagged with updateErrorDomain and a
 * code from UpdateErrorCode, and joins an error into the single line shown to a person.
 */
#pragma once

#include "features/updates/update_engine.h"

#include <optional>
#include <string>

inline UpdateError updateError(UpdateErrorCode code, std::string description,
                               std::optional<std::string> failureReason = std::nullopt,
                               std::optional<std::string> underlying = std::nullopt) {
    return UpdateError{updateErrorDomain, static_cast<int>(code), std::move(description),
                       std::move(failureReason), std::move(underlying)};
}

inline UpdateError noUpdateError() {
    return updateError(UpdateErrorCode::noUpdate, "You're up to date.");
}

inline UpdateError noKeyError(std::optional<std::string> reason = std::nullopt) {
    return updateError(UpdateErrorCode::noKey,
                       "This copy of oarly has no update key; it can't install updates.",
                       std::move(reason));
}

// The one line a person reads: the description, then the reason when there is one.
inline std::string userMessage(const UpdateError& error) {
    // With description "X." and reason "Y." the result is "X. Y."; without a reason it is the
    // description alone.
    return error.failureReason ? error.description + " " + *error.failureReason : error.description;
}
