/*
 * Starts the launcher process: it picks the offscreen platform when no display is set, chooses a
 * desktop that may act unattended, and allows one launcher per data directory through an exclusive
 * flock. A second instance posts an open request to the first and exits, and the first listens for
 * such requests. Signals, session logout and the deferred applicationDidFinishLaunching are wired
 * to the delegate before the Qt event loop starts.
 */
#include "app/app_delegate.h"
#include "core/launcher_log.h"
#include "core/paths.h"
#include "core/test_mode.h"
#include "platform/open_request.h"
#include "platform/sigterm_source.h"
#include "ui/qt_desktop.h"
#include "ui/qt_status_tray.h"
#include "ui/unattended_desktop.h"

#include <QApplication>
#include <QSessionManager>
#include <QTimer>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace {
// An empty variable counts the same as an unset one.
bool unset(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr || value[0] == '\0';
}
} // namespace

int main(int argc, char** argv) {
    // Without a display the launcher still runs, headless.
    const bool headless = unset("QT_QPA_PLATFORM") && unset("DISPLAY") && unset("WAYLAND_DISPLAY");
    if (headless) {
        // This is set before QApplication is built, because Qt chooses its platform plugin then.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }

    QApplication app(argc, argv);
    QtDesktop qtDesktop;
    UnattendedDesktop unattendedDesktop(qtDesktop);
    const bool unattended =
        nobodyAtScreen(QGuiApplication::platformName().toStdString(), appTestMode());
    Desktop& desktop = unattended ? static_cast<Desktop&>(unattendedDesktop) : qtDesktop;
    std::vector<std::string> arguments(argv, argv + argc);
    auto* delegate = new AppDelegate(arguments, desktop, &app);

    const std::string dataDir = Paths::dataDir(false).string();
    OpenRequestListener listener(dataDir, [delegate] { delegate->openRequested(); });

    std::error_code ec;
    std::filesystem::create_directories(dataDir, ec);
    // O_CLOEXEC keeps the lock descriptor out of child processes such as the hub, so a child
    // cannot go on holding the lock after the launcher ends.
    int lockFD = ::open((dataDir + "/launcher.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    int lockErr = 0;
    // EWOULDBLOCK means another launcher holds the lock; any other failure is only logged, and the
    // launcher runs without the guard.
    if (lockFD < 0 || ::flock(lockFD, LOCK_EX | LOCK_NB) != 0) {
        lockErr = errno;
        if (lockErr == EWOULDBLOCK) {
            postOpenRequest(dataDir);
            LauncherLog::write("second instance; asked running one to open");
            // Logs are flushed by hand because _exit skips stdio cleanup.
            std::fflush(nullptr);
            ::_exit(0);
        }
    }

    // Logs rotate only once this process holds the lock, so a second instance never rotates the
    // running one's logs.
    rotateLaunchLogs();
    if (lockErr != 0) {
        LauncherLog::write("launcher.lock failed (errno " + std::to_string(lockErr) +
                           "); running without the single-instance guard");
    }
    if (headless) {
        LauncherLog::write("no display; running headless (offscreen)");
    }

    // A tray-only application: no window keeps it alive or ends it.
    app.setQuitOnLastWindowClosed(false);
    // The tray is made later, inside applicationDidFinishLaunching, and its reopen callback asks
    // the delegate as if no window were visible.
    delegate->createTray = [](AppDelegate& d) -> StatusTray* {
        return new QtStatusTray(d.statusMenu(), [&d] { d.applicationShouldHandleReopen(false); });
    };
    if (auto note = installSigtermSource([delegate] { delegate->quitFromSignal(); })) {
        LauncherLog::write(*note);
    }
    // Logging out of the desktop session quits like the menu does.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, delegate,
                     [delegate](QSessionManager&) { delegate->terminate(); });
    // A zero timer runs the launch once the event loop has started.
    QTimer::singleShot(0, delegate, [delegate] { delegate->applicationDidFinishLaunching(); });
    return app.exec();
}
