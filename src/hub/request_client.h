#pragma once

#include "platform/http_session.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// The launcher's HTTP conversation with the hub on the loopback interface.

// "http://127.0.0.1:<port>", absent while no port is chosen.
std::optional<std::string> hubBaseURL(std::optional<int> port);

// A request for `path` under the hub's base URL; absent when there is no base URL yet.
std::optional<HttpRequest> hubRequest(const std::optional<std::string>& baseURL,
                                      const std::string& method, const std::string& path,
                                      const std::optional<nlohmann::json>& json, double timeout);

// Sends a request; `done` gets the status (absent when no HTTP answer came) and the body,
// exactly once, on the main thread.
void send(const HttpRequest& request,
          std::function<void(std::optional<int>, std::optional<std::string>)> done);

// Fetches one JSON document (fragments allowed) with a 1.5 s time-out; `done` runs on the
// URL session's thread and gets nothing unless the answer was 200 with a parsable body.
void getJSON(const std::string& url, std::function<void(std::optional<nlohmann::json>)> done);

// Parses a body as JSON with top-level fragments allowed; absent when it does not parse.
std::optional<nlohmann::json> parseJSON(const std::optional<std::string>& body);
