#pragma once

#include <QObject>
#include <functional>
#include <string>

// The open request of a second launcher: the D-Bus signal com.oarly.app.open carrying the
// data folder's path. Only launchers of the same data folder hear each other.
class OpenRequestListener : public QObject {
    Q_OBJECT
  public:
    // Listens on the session bus; without a bus it listens to nothing.
    OpenRequestListener(const std::string& dataDirPath, std::function<void()> onRequest,
                        QObject* parent = nullptr);
    bool listening() const { return listening_; }

  public Q_SLOTS:
    void open(const QString& path);

  private:
    std::string path_;
    std::function<void()> onRequest_;
    bool listening_ = false;
};

// Posts one open request and makes sure it has left this process before returning.
bool postOpenRequest(const std::string& dataDirPath);
