#pragma once

#include "platform/http_session.h"

#include <optional>
#include <string>

// Whether a rowing session is open on the hub at `baseURL`: true, false, or absent when the
// hub gave no usable answer within 2.5 s. Blocks the calling thread; logs with `label`.
std::optional<bool> sessionOpen(const std::string& baseURL, const std::string& label);

// Ends the open session; blocks for at most 10.5 s and logs what the hub said.
void endSessionAt(const std::string& baseURL, const std::string& label);

// Sends a request and waits up to `wait` seconds for its status (absent: no answer in time).
std::optional<int> statusWithin(const HttpRequest& request, double wait);
