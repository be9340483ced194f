#pragma once

#include <QNetworkAccessManager>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// Transfers of the update engine, on the main thread through one network manager; callbacks
// come on the main thread.
namespace UpdateDownload {
struct Failure {
    bool tooLong = false; // more bytes arrived than the expected length
    std::string reason;
};

// The whole body of a feed.
void fetchText(QNetworkAccessManager& nam, const std::string& url,
               std::function<void(std::optional<std::string> body, std::string error)> done);

// Streams the body into `file` (created or truncated), giving up as soon as it exceeds
// `expectedLength`. progress(received, total) follows each chunk.
void fetchToFile(QNetworkAccessManager& nam, const std::string& url,
                 const std::filesystem::path& file, int64_t expectedLength,
                 std::function<void(int64_t received, int64_t total)> progress,
                 std::function<void(std::optional<Failure>)> done);
} // namespace UpdateDownload
