#include "platform/sigterm_source.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
int pipeFds[2] = {-1, -1};

void onSigterm(int) {
    int saved = errno;
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}
} // namespace

void installSigtermSource(std::function<void()> handler) {
    ::signal(SIGTERM, SIG_IGN);
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return; // SIGTERM stays ignored: no orderly quit, but no abrupt one either
    }
    auto* notifier =
        new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [handler = std::move(handler)] {
                         char buf[64];
                         while (::read(pipeFds[0], buf, sizeof buf) > 0) {
                         }
                         handler();
                     });
    struct sigaction sa {};
    sa.sa_handler = onSigterm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
}
