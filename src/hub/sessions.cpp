/*
 * Makes blocking calls to the hub about the rowing session. Each call sends through the shared
 * HttpSession and waits on a Holder shared with the callback. The caller gets the answer or gives
 * up after a fixed wait a little longer than the request's own time-out.
 */
#include "hub/sessions.h"

#include "core/launcher_log.h"
#include "core/text.h"
#include "hub/request_client.h"
#include "platform/http_session.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {
// The answer is written by the session thread and read by the waiter; a late answer lands
// in a holder nobody reads any more.
template <typename T> struct Holder {
    std::mutex m;
    std::condition_variable cv;
    bool signalled = false;
    std::optional<T> value;

    // Wakes the waiter; the shared_ptr keeps the holder alive for a callback that arrives after
    // waitFor has already returned.
    void put(std::optional<T> v) {
        std::lock_guard<std::mutex> g(m);
        value = std::move(v);
        signalled = true;
        cv.notify_all();
    }
    std::optional<T> waitFor(double seconds) {
        std::unique_lock<std::mutex> g(m);
        cv.wait_for(g, std::chrono::duration<double>(seconds), [this] { return signalled; });
        // A time-out and a put of nothing both give an absent result, so the caller cannot tell
        // them apart.
        return signalled ? value : std::nullopt;
    }
};

} // namespace

std::optional<bool> sessionOpen(const std::string& baseURL, const std::string& label) {
    HttpRequest r;
    r.url = baseURL + "/api/session";
    r.timeout = 2;
    auto holder = std::make_shared<Holder<std::string>>();
    HttpSession::shared().dataTask(r, [holder](HttpResponse resp) {
        if (resp.status == 200 && resp.body) {
            holder->put(trimmed(*resp.body));
        } else {
            holder->put(std::nullopt);
        }
    });
    auto text = holder->waitFor(2.5);
    if (!text) {
        LauncherLog::write(label + ": no answer from /api/session");
        return std::nullopt;
    }
    // The trimmed body is read as JSON text: a literal "null" means no session, and any other 200
    // body counts as open.
    bool open = *text != "null";
    LauncherLog::write(label + ": session " + (open ? "open" : "none"));
    return open;
}

std::optional<int> statusWithin(const HttpRequest& request, double wait) {
    auto holder = std::make_shared<Holder<int>>();
    HttpSession::shared().dataTask(request,
                                   [holder](HttpResponse resp) { holder->put(resp.status); });
    return holder->waitFor(wait);
}

void endSessionAt(const std::string& baseURL, const std::string& label) {
    auto request = hubRequest(baseURL, "POST", "api/session/end", nlohmann::json::object(), 10);
    if (!request) {
        return;
    }
    // Waits half a second past the request's own 10 s time-out, so a failure reported by the
    // session can still arrive before the wait ends.
    auto status = statusWithin(*request, 10.5);
    LauncherLog::write(label + ": session end gave " +
                       (status ? std::to_string(*status) : std::string("no answer")));
}
