/*
 * HTTP transfers of the update engine through Qt networking. get gives every request the same
 * redirect policy, stall timeout and user agent. fetchText passes the whole body, or the reply's
 * error string, to its callback. fetchToFile streams into a file through a shared Transfer that
 * both its readyRead and finished handlers use. It enforces the announced length as data arrives
 * and calls done only from finished, except when the file can't be opened. Each reply is deleted
 * later from its own finished handler.
 */
#include "features/updates/update_download.h"

#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <memory>
#include <utility>

namespace UpdateDownload {
namespace {
// A stalled server must not keep the engine busy for ever.
constexpr int transferTimeoutMs = 60'000;

QNetworkReply* get(QNetworkAccessManager& nam, const std::string& url) {
    QNetworkRequest request(QUrl(QString::fromStdString(url)));
    // Redirects are followed, except one from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(transferTimeoutMs);
    request.setHeader(QNetworkRequest::UserAgentHeader, "oarly-updater");
    return nam.get(request);
}
} // namespace

void fetchText(QNetworkAccessManager& nam, const std::string& url,
               std::function<void(std::optional<std::string>, std::string)> done) {
    QNetworkReply* reply = get(nam, url);
    // The reply is the context object, so the handler goes when the reply does. deleteLater defers
    // the deletion, so the reply can still be read below in the same handler.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done = std::move(done)] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            done(std::nullopt, reply->errorString().toStdString());
            return;
        }
        // On success the error string is empty.
        done(reply->readAll().toStdString(), "");
    });
}

void fetchToFile(QNetworkAccessManager& nam, const std::string& url,
                 const std::filesystem::path& file, int64_t expectedLength,
                 std::function<void(int64_t, int64_t)> progress,
                 std::function<void(std::optional<Failure>)> done) {
    // Shared through a shared_ptr by both handlers, so the file and counters live as long as
    // either handler.
    struct Transfer {
        QFile out;
        int64_t received = 0;
        std::optional<Failure> failure; // set once given up, so later chunks are dropped
    };
    auto t = std::make_shared<Transfer>();
    t->out.setFileName(QString::fromStdString(file.string()));
    // If the file can't be opened, done runs before this function returns and no request is sent;
    // tooLong is false.
    if (!t->out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        done(Failure{false,
                     "Can't write " + file.string() + ": " + t->out.errorString().toStdString()});
        return;
    }
    QNetworkReply* reply = get(nam, url);
    // Consumes whatever data is buffered. Once a failure is set, later chunks are read by nobody
    // and never written.
    auto consume = [reply, t, expectedLength, progress] {
        if (t->failure) {
            return;
        }
        const QByteArray chunk = reply->readAll();
        if (chunk.isEmpty()) {
            return;
        }
        t->received += chunk.size();
        // The length is checked before writing, so a chunk that crosses the limit is never
        // written. With expectedLength 1000, 900 bytes received and a 200-byte chunk, received
        // becomes 1100: tooLong, and nothing is written. A body of exactly 1000 bytes passes.
        if (t->received > expectedLength) {
            t->failure = Failure{true, "More than the " + std::to_string(expectedLength) +
                                           " bytes the feed announced arrived."};
        } else if (t->out.write(chunk) != chunk.size()) {
            t->failure =
                Failure{false, "Can't write the archive: " + t->out.errorString().toStdString()};
        }
        if (t->failure) {
            // Aborting makes finished fire. Because failure is already set, the finished handler
            // keeps this reason instead of the abort's network error.
            reply->abort();
            return;
        }
        progress(t->received, expectedLength);
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, consume);
    QObject::connect(reply, &QNetworkReply::finished, reply,
                     [reply, t, consume, done = std::move(done)] {
                         reply->deleteLater();
                         // Drains data still buffered at the end that no readyRead delivered.
                         if (!t->failure && reply->error() == QNetworkReply::NoError) {
                             consume();
                         }
                         // A network error is recorded only when nothing failed before it, so a
                         // length failure keeps tooLong set.
                         if (!t->failure && reply->error() != QNetworkReply::NoError) {
                             t->failure = Failure{false, reply->errorString().toStdString()};
                         }
                         // Flushing surfaces buffered write errors before success is reported.
                         if (!t->failure && !t->out.flush()) {
                             t->failure = Failure{false, "Can't write the archive: " +
                                                             t->out.errorString().toStdString()};
                         }
                         // The file is closed on every path; done gets nullopt only when no step
                         // failed.
                         t->out.close();
                         done(t->failure);
                     });
}
} // namespace UpdateDownload
