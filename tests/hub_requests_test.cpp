/*
 * Tests the hub's HTTP clients against OneAnswerServer, a loopback server that answers one
 * connection with exact bytes after an optional delay. It can therefore produce cut-off bodies,
 * answers that stop after the headers, and late answers. sessionOpen and HttpSession's dataTask
 * must treat any incomplete or late answer as no answer, while hubRequest and send must keep the
 * status and body of a non-200 answer and send a JSON body correctly. The status line and the
 * count of connected ergs are checked as plain functions over tables of cases.
 */
#include "hub/request_client.h"
#include "hub/sessions.h"
#include "hub/status_text.h"
#include "platform/http_session.h"
#include "support/hub_fixture.h"

#include <arpa/inet.h>
#include <cctype>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace testsupport;

namespace {
auto* const home = testing::AddGlobalTestEnvironment(new ScratchHomeEnvironment());

// A loopback server for one connection: it reads the request (head and promised body), waits
// `delay` seconds, sends `answer` byte for byte and closes, however much of a body it promised.
class OneAnswerServer {
  public:
    // Binds port 0 on the loopback address so the kernel picks a port, listens with a backlog of
    // 1, and throws if any step fails.
    explicit OneAnswerServer(std::string answer, double delay = 0) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            throw std::runtime_error("cannot listen on the loopback address");
        }
        port_ = ntohs(addr.sin_port);
        // Serves exactly one connection; the answer is moved into the thread, which owns it until
        // it is sent.
        thread_ = std::thread([this, answer = std::move(answer), delay] {
            int conn = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) {
                return;
            }
            std::string got;
            char buf[1024];
            // Reads until the head and the body it promises have arrived, or until the client
            // closes or an error occurs.
            while (!wholeRequest(got)) {
                ssize_t n = ::recv(conn, buf, sizeof buf, 0);
                if (n <= 0) {
                    break;
                }
                got.append(buf, static_cast<size_t>(n));
            }
            received_ = got;
            // A delay longer than the client waits makes the answer arrive too late, as the 3 s
            // session case expects.
            std::this_thread::sleep_for(std::chrono::duration<double>(delay));
            // MSG_NOSIGNAL turns a write to a client that already hung up into an error instead of
            // a SIGPIPE that would end the test process.
            [[maybe_unused]] ssize_t sent =
                ::send(conn, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(conn);
        });
    }
    // Joining blocks until the one connection has been answered, so every test must actually
    // connect.
    ~OneAnswerServer() {
        if (thread_.joinable()) {
            thread_.join();
        }
        ::close(listener_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The request as it arrived, once the answer has gone.
    std::string received() {
        thread_.join();
        return received_;
    }

  private:
    // The head is lowercased so the header name matches in any case; for "Content-Length: 2", the
    // offset at + 15 skips "content-length:", stoul skips the space and reads 2, and the request
    // is complete once got holds end + 4 + 2 bytes.
    static bool wholeRequest(const std::string& got) {
        auto end = got.find("\r\n\r\n");
        if (end == std::string::npos) {
            return false;
        }
        std::string head = got.substr(0, end);
        for (char& ch : head) {
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        }
        auto at = head.find("content-length:");
        size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 15));
        return got.size() >= end + 4 + length;
    }

    std::string received_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// promised lets Content-Length claim more than is sent; for example, answer("200 OK", "nu", 4)
// promises 4 bytes, sends 2 and closes.
std::string answer(const std::string& statusLine, const std::string& body,
                   std::optional<size_t> promised = std::nullopt) {
    return "HTTP/1.1 " + statusLine + "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(promised.value_or(body.size())) + "\r\nConnection: close\r\n\r\n" + body;
}
} // namespace

TEST(SessionOpen, AnswersOfTheHub) {
    struct Case {
        const char* name;
        std::string reply;
        double delay;
        std::optional<bool> open;
        const char* logged;
    } cases[] = {
        {"no session", answer("200 OK", "null"), 0, false, "session none"},
        {"no session with a line feed", answer("200 OK", "null\n"), 0, false, "session none"},
        {"an open session", answer("200 OK", R"({"id": 3, "started": "08:00"})"), 0, true,
         "session open"},
        {"404 with null", answer("404 Not Found", "null"), 0, std::nullopt,
         "no answer from /api/session"},
        // A cut-off "null" must not read as something that is not null.
        {"a body cut off", answer("200 OK", "nu", 4), 0, std::nullopt,
         "no answer from /api/session"},
        {"only the status line", "HTTP/1.1 200 OK\r\n", 0, std::nullopt,
         "no answer from /api/session"},
        {"an answer after the wait", answer("200 OK", "null"), 3, std::nullopt,
         "no answer from /api/session"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OneAnswerServer server(c.reply, c.delay);
        LogMark log;
        // An open session is true and "null" is false; anything cut short, late or not a 200 gives
        // no answer, and each outcome logs exactly one line with the "quit" prefix.
        EXPECT_EQ(sessionOpen(server.url(), "quit"), c.open);
        EXPECT_EQ(occurrences(log.added(), " quit: " + std::string(c.logged) + "\n"), 1)
            << log.added();
    }
}

// Every caller of a data task gets no status and no body from an answer cut short.
TEST(HttpSession, AnswerCutShortIsNoAnswer) {
    struct Case {
        const char* name;
        std::string reply;
        std::optional<int> status;
    } cases[] = {
        {"whole answer", answer("200 OK", "{\"ok\": true}"), 200},
        {"body cut off", answer("200 OK", "{\"ok\":", 12), std::nullopt},
        {"status line, then nothing", "HTTP/1.1 200 OK\r\n", std::nullopt},
        {"headers, then nothing", answer("503 Service Unavailable", "", 40), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OneAnswerServer server(c.reply);
        HttpRequest request;
        request.url = server.url() + "/api/status";
        request.timeout = 5;
        std::promise<HttpResponse> got;
        // The promise hands the response back to this thread, and get() blocks until the callback
        // has run.
        HttpSession::shared().dataTask(request, [&](HttpResponse r) { got.set_value(r); });
        HttpResponse r = got.get_future().get();
        // Either status, body and an empty error together, or none of them and an error text.
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body.has_value(), c.status.has_value());
        EXPECT_EQ(r.error.empty(), c.status.has_value()) << r.error;
    }
}

TEST(RequestClient, RequestsAndAnswers) {
    // With no base URL there is no request to make, whatever the method and body.
    EXPECT_EQ(hubBaseURL(std::nullopt), std::nullopt);
    EXPECT_EQ(hubRequest(hubBaseURL(std::nullopt), "POST", "api/session/end",
                         nlohmann::json::object(), 10),
              std::nullopt);

    // An empty object goes as "{}" with its JSON type; a non-200 answer keeps status and body.
    OneAnswerServer server(answer("409 Conflict", R"({"error": "busy"})"));
    auto request = hubRequest(server.url(), "POST", "api/session/end", nlohmann::json::object(), 5);
    ASSERT_TRUE(request);
    std::optional<int> status;
    std::optional<std::string> body;
    bool called = false;
    send(*request, [&](std::optional<int> s, std::optional<std::string> b) {
        status = s;
        body = b;
        called = true;
    });
    // The callback is awaited by pumping the loop, not by blocking.
    ASSERT_TRUE(pumpUntil([&] { return called; }, 10));
    EXPECT_EQ(status, 409);
    EXPECT_EQ(body, R"({"error": "busy"})");
    // Joins the server thread, so the request is read only after the answer has gone.
    const std::string got = server.received();
    EXPECT_EQ(got.rfind("POST /api/session/end HTTP/1.1\r\n", 0), 0u) << got;
    EXPECT_NE(got.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << got;
    EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), "{}");

    // Without a body no content type is claimed.
    auto plain = hubRequest(server.url(), "GET", "api/status", std::nullopt, 5);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->headers.empty());
    EXPECT_FALSE(plain->body);
}

TEST(StatusText, MenuLineForEveryState) {
    struct Case {
        bool demo;
        std::optional<std::string> ble;
        int ergs;
        const char* text;
    } cases[] = {
        {false, std::nullopt, 0, "Running \u00b7 0 ergs connected"},
        {false, "on", 1, "Running \u00b7 1 erg connected"},
        {false, "on", 2, "Running \u00b7 2 ergs connected"},
        {false, "unavailable", 1,
         "Running \u00b7 1 erg connected \u00b7 Bluetooth off or not allowed"},
        {false, "off", 3, "Running \u00b7 3 ergs connected"},
        // Demo mode has no Bluetooth to warn about.
        {true, "unavailable", 1, "Demo mode \u00b7 1 pretend rower"},
        {true, std::nullopt, 8, "Demo mode \u00b7 8 pretend rowers"},
    };
    for (const auto& c : cases) {
        // A count of 1 gives the singular "erg" or "rower"; the Bluetooth warning appears only for
        // "unavailable" outside demo mode.
        EXPECT_EQ(statusText(c.demo, c.ble, c.ergs), c.text);
    }
}

TEST(StatusText, ConnectedCountCountsOnlyConnectedErgObjects) {
    using nlohmann::json;
    struct Case {
        json ergs;
        int count;
    } cases[] = {
        {json::array(), 0},
        {json::parse(R"([{"state": "connected"}, {"state": "connected"}])"), 2},
        {json::parse(R"([{"state": "connected"}, {"state": "connecting"}, {"state": "CONNECTED"},
                         {"state": true}, {}, "connected", null, 3])"),
         1},
        {json::parse(R"({"state": "connected"})"), 0},
        {json(nullptr), 0},
    };
    for (const auto& c : cases) {
        // Only array elements that are objects whose "state" is exactly the string "connected"
        // count; a value that is not an array gives 0.
        EXPECT_EQ(connectedCount(c.ergs), c.count) << c.ergs.dump();
    }
}
