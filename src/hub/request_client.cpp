/*
 * Builds and sends the launcher's HTTP requests to the hub. hubBaseURL gives the loopback root and
 * hubRequest turns it into an HttpRequest. send and getJSON hand requests to the shared
 * HttpSession: send moves the answer to the main thread through postToMain, while getJSON calls
 * back on the session's own thread after filtering through parseJSON.
 */
#include "hub/request_client.h"

#include "platform/main_thread.h"

std::optional<std::string> hubBaseURL(std::optional<int> port) {
    if (!port) {
        return std::nullopt;
    }
    return "http://127.0.0.1:" + std::to_string(*port);
}

std::optional<HttpRequest> hubRequest(const std::optional<std::string>& baseURL,
                                      const std::string& method, const std::string& path,
                                      const std::optional<nlohmann::json>& json, double timeout) {
    if (!baseURL) {
        return std::nullopt;
    }
    HttpRequest r;
    r.method = method;
    // The path is joined with a single "/", so callers pass it without a leading slash, as in
    // "api/session/end".
    r.url = *baseURL + "/" + path;
    r.timeout = timeout;
    if (json) {
        r.headers["Content-Type"] = "application/json";
        try {
            r.body = json->dump();
        } catch (const nlohmann::json::exception&) {
            // An object that cannot be encoded goes without a body, header kept.
        }
    }
    return r;
}

void send(const HttpRequest& request,
          std::function<void(std::optional<int>, std::optional<std::string>)> done) {
    HttpSession::shared().dataTask(request, [done = std::move(done)](HttpResponse r) {
        // Status and body are copied out of the response, so the closure posted to the main thread
        // owns them.
        postToMain([done, status = r.status, body = std::move(r.body)] { done(status, body); });
    });
}

std::optional<nlohmann::json> parseJSON(const std::optional<std::string>& body) {
    if (!body) {
        return std::nullopt;
    }
    try {
        return nlohmann::json::parse(*body);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

void getJSON(const std::string& url, std::function<void(std::optional<nlohmann::json>)> done) {
    HttpRequest r;
    r.url = url;
    r.timeout = 1.5;
    HttpSession::shared().dataTask(r, [done = std::move(done)](HttpResponse resp) {
        if (resp.status != 200 || !resp.body) {
            done(std::nullopt);
            return;
        }
        done(parseJSON(resp.body));
    });
}
