#include "platform/open_request.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace {
const char* const objectPath = "/com/oarly/app";
const char* const interfaceName = "com.oarly.app";
const char* const signalName = "open";
} // namespace

OpenRequestListener::OpenRequestListener(const std::string& dataDirPath,
                                         std::function<void()> onRequest, QObject* parent)
    : QObject(parent), path_(dataDirPath), onRequest_(std::move(onRequest)) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    listening_ = bus.connect(QString(), objectPath, interfaceName, signalName,
                             QStringList{QString::fromStdString(path_)}, QStringLiteral("s"), this,
                             SLOT(open(QString)));
}

void OpenRequestListener::open(const QString& path) {
    // The bus filters on the argument already; this guards against a bus that does not.
    if (path.toStdString() == path_ && onRequest_) {
        onRequest_();
    }
}

bool postOpenRequest(const std::string& dataDirPath) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return false;
    }
    QDBusMessage msg = QDBusMessage::createSignal(objectPath, interfaceName, signalName);
    msg << QString::fromStdString(dataDirPath);
    if (!bus.send(msg)) {
        return false;
    }
    // Messages leave in order: once the bus has answered a later call, the signal is out.
    bus.interface()->call(QStringLiteral("GetId"));
    return true;
}
