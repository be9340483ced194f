#include "platform/main_thread.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

void postToMain(std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application instance, fn is dropped and never runs.
    if (app == nullptr) {
        return;
    }
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void runOnMainAfter(double seconds, std::function<void()> fn) {
    // The timer is created on the main thread, so the delay starts when the posted call runs.
    // Fractions of a millisecond are truncated, so 0.25 gives 250 ms.
    postToMain([seconds, fn = std::move(fn)]() mutable {
        QTimer::singleShot(static_cast<int>(seconds * 1000.0), QCoreApplication::instance(),
                           std::move(fn));
    });
}

bool isMainThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}
