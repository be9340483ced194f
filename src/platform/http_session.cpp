#include "platform/http_session.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QUrl>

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

    static HttpResponse responseOf(QNetworkReply* reply) {
        HttpResponse out;
        QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (code.isValid()) {
            out.status = code.toInt();
        }
        if (reply->error() != QNetworkReply::NoError && !out.status) {
            out.error = reply->errorString().toStdString();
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
            HttpResponse out = Impl::responseOf(reply);
            if (out.status) {
                out.body = reply->readAll().toStdString();
            }
            reply->deleteLater();
            done(std::move(out));
        });
    });
}

void HttpSession::downloadTask(HttpRequest request, std::filesystem::path destination,
                               std::function<void(HttpResponse, bool)> done) {
    Impl* impl = impl_.get();
    impl->onThread([impl, request = std::move(request), destination, done = std::move(done)] {
        auto file = std::make_shared<QFile>(QString::fromStdString(destination.string()));
        bool opened = file->open(QIODevice::WriteOnly | QIODevice::Truncate);
        auto writeFailed = std::make_shared<bool>(!opened);
        QNetworkReply* reply = impl->begin(request);
        // A large archive never sits in memory: each chunk goes to disk as it arrives.
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, file, writeFailed] {
            QByteArray chunk = reply->readAll();
            if (!*writeFailed && file->write(chunk) != chunk.size()) {
                *writeFailed = true;
            }
        });
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, file, writeFailed, done] {
            QByteArray rest = reply->readAll();
            if (!*writeFailed && file->write(rest) != rest.size()) {
                *writeFailed = true;
            }
            if (!file->flush()) {
                *writeFailed = true;
            }
            file->close();
            HttpResponse out = Impl::responseOf(reply);
            bool complete = reply->error() == QNetworkReply::NoError && !*writeFailed;
            reply->deleteLater();
            done(std::move(out), complete);
        });
    });
}
