#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::map<std::string, std::string> headers;
    std::optional<std::string> body;
    double timeout = 60;
};

struct HttpResponse {
    // Absent when no whole HTTP response came: refused, timed out, or cut off after the headers.
    std::optional<int> status;
    std::optional<std::string> body;
    std::string error; // description of a transport failure, or of a download's file failure
};

// The shared URL session: one thread that owns the network access; completions run on that
// thread. No proxy, no cookies, no credentials, no redirects followed.
class HttpSession {
  public:
    static HttpSession& shared();
    ~HttpSession();

    void dataTask(HttpRequest request, std::function<void(HttpResponse)> done);
    // Streams the body into `destination` as it arrives and syncs it to the disk; `done` gets
    // the status (the body field is absent) and whether every byte reached the disk. A file that
    // cannot be opened or written ends the download at once, with that operation's message as
    // the error.
    void downloadTask(HttpRequest request, std::filesystem::path destination,
                      std::function<void(HttpResponse, bool complete)> done);

  private:
    HttpSession();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
