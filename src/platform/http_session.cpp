#include "platform/http_session.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QUrl>
#include <cerrno>
#include <system_error>
#include <unistd.h>

struct HttpSession::Impl {
    QThread thread;
    QObject* context = nullptr;               // lives on `thread`
    QNetworkAccessManager* manager = nullptr; // created on `thread`

    void onThread(std::function<void()> fn) {
        QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
    }

    QNetworkReply* begin(const HttpRequest& r) {
        QNetworkRequest req(QUrl(QString::fromStdString(r.url)));
        req.setTransferTimeout(static_cast<int>(r.timeout * 1000));
        req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
        req.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        req.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
        for (const auto& [k, v] : r.headers) {
            req.setRawHeader(QByteArray::fromStdString(k), QByteArray::fromStdString(v));
        }
        QByteArray body = r.body ? QByteArray::fromStdString(*r.body) : QByteArray();
        return manager->sendCustomRequest(req, QByteArray::fromStdString(r.method), body);
    }

    // Qt reports an HTTP error status as an error of the reply too; those are answers.
    static bool transportFailed(const QNetworkReply* reply) {
        const int e = reply->error();
        const bool statusError = (e >= 201 && e <= 299) || (e >= 401 && e <= 499);
        return e != QNetworkReply::NoError && !statusError;
    }

    // Fewer body bytes than the answer announced. Qt may report only the status's own error
    // (a 503, say) for a connection that ended inside the body, so the count decides too.
    static bool bodyCutShort(const QNetworkReply* reply, qint64 received) {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        const QByteArray encoding = reply->rawHeader("Content-Encoding");
        // A compressed body is counted after decompression; its length says nothing then.
        return length.isValid() && (encoding.isEmpty() || encoding == "identity") &&
               received < length.toLongLong();
    }

    // A connection that failed after the status line (dropped, timed out) gave no answer: a
    // cut-off body must never pass for the whole one.
    static HttpResponse responseOf(QNetworkReply* reply, qint64 received) {
        HttpResponse out;
        if (transportFailed(reply)) {
            out.error = reply->errorString().toStdString();
            return out;
        }
        if (bodyCutShort(reply, received)) {
            out.error = "the connection closed before the whole answer arrived";
            return out;
        }
        QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (code.isValid()) {
            out.status = code.toInt();
        }
        return out;
    }
};

HttpSession& HttpSession::shared() {
    // Never destroyed: completions may still be running when the process ends.
    static HttpSession* session = new HttpSession();
    return *session;
}

HttpSession::HttpSession() : impl_(std::make_unique<Impl>()) {
    impl_->thread.setObjectName("http-session");
    impl_->thread.start();
    impl_->context = new QObject();
    impl_->context->moveToThread(&impl_->thread);
    Impl* impl = impl_.get();
    QMetaObject::invokeMethod(
        impl->context,
        [impl] {
            impl->manager = new QNetworkAccessManager(impl->context);
            impl->manager->setProxy(QNetworkProxy::NoProxy);
        },
        Qt::BlockingQueuedConnection);
}

HttpSession::~HttpSession() {
    impl_->thread.quit();
    impl_->thread.wait();
}

void HttpSession::dataTask(HttpRequest request, std::function<void(HttpResponse)> done) {
    Impl* impl = impl_.get();
    impl->onThread([impl, request = std::move(request), done = std::move(done)] {
        QNetworkReply* reply = impl->begin(request);
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done] {
            const QByteArray body = reply->readAll();
            HttpResponse out = Impl::responseOf(reply, body.size());
            if (out.status) {
                out.body = body.toStdString();
            }
            reply->deleteLater();
            done(std::move(out));
        });
    });
}

namespace {
// The destination of a download. The first failing file operation ends the download; its own
// message is the one reported.
struct DownloadFile {
    QFile file;
    std::string failure;

    explicit DownloadFile(const std::filesystem::path& path)
        : file(QString::fromStdString(path.string())) {}

    bool open() {
        // Unbuffered: a full disk shows at the chunk that does not fit, not at the end.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            failure = file.errorString().toStdString();
        }
        return failure.empty();
    }
    qint64 written = 0;

    bool write(const QByteArray& bytes) {
        if (failure.empty() && file.write(bytes) != bytes.size()) {
            failure = file.errorString().toStdString();
        }
        written += bytes.size();
        return failure.empty();
    }
    // Flushed and on the disk before anyone moves it into place.
    void finish() {
        if (failure.empty() && !file.flush()) {
            failure = file.errorString().toStdString();
        }
        if (failure.empty() && ::fsync(file.handle()) != 0) {
            failure = std::error_code(errno, std::generic_category()).message();
        }
        file.close();
    }
};
} // namespace

void HttpSession::downloadTask(HttpRequest request, std::filesystem::path destination,
                               std::function<void(HttpResponse, bool)> done) {
    Impl* impl = impl_.get();
    impl->onThread([impl, request = std::move(request), destination, done = std::move(done)] {
        auto file = std::make_shared<DownloadFile>(destination);
        if (!file->open()) {
            HttpResponse out;
            out.error = file->failure;
            done(std::move(out), false);
            return;
        }
        QNetworkReply* reply = impl->begin(request);
        // A large archive never sits in memory: each chunk goes to disk as it arrives.
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, file] {
            if (!file->write(reply->readAll())) {
                reply->abort();
            }
        });
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, file, done] {
            if (reply->isOpen()) {
                file->write(reply->readAll());
            }
            file->finish();
            HttpResponse out = Impl::responseOf(reply, file->written);
            if (!file->failure.empty()) {
                out.error = file->failure;
            }
            const bool complete = out.status.has_value() && out.error.empty();
            reply->deleteLater();
            done(std::move(out), complete);
        });
    });
}
