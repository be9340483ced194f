/*
 * Delivers SIGTERM to a handler on the Qt main thread. The signal handler only writes a byte to a
 * nonblocking self-pipe, and a QSocketNotifier on the read end drains it and calls the handler.
 * When the pipe cannot be made, the signal handler sets an atomic flag, and a 200 ms timer polls
 * and clears it. installSigtermSource needs a QCoreApplication to exist, since both the notifier
 * and the timer are parented to it.
 */
#include "platform/sigterm_source.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace {
int pipeFds[2] = {-1, -1};
// Read and cleared only through atomic operations, so the signal handler and the timer never race
// on it.
std::atomic<bool> pending{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void onSigterm(int) {
    // write can change errno, and the signal may interrupt main-thread code that is about to read
    // errno.
    int saved = errno;
    char byte = 1;
    // Nonblocking: if the pipe is full, the write fails at once instead of hanging inside the
    // handler.
    [[maybe_unused]] ssize_t n = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

void onSigtermFlag(int) {
    pending.store(true);
}

void handleWith(void (*fn)(int)) {
    struct sigaction sa {};
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART restarts system calls the signal interrupts, so the main thread sees no EINTR
    // from them.
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
}
} // namespace

std::optional<std::string> installSigtermSource(std::function<void()> handler) {
    ::signal(SIGTERM, SIG_IGN);
    // SIGTERM is ignored from the line above onward, so one that arrives before a handler is
    // installed cannot end the process.
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        const std::string reason = std::error_code(errno, std::generic_category()).message();
        // Needs no descriptor: the handler only sets a flag that the main thread polls.
        auto* timer = new QTimer(QCoreApplication::instance());
        QObject::connect(timer, &QTimer::timeout, timer, [handler = std::move(handler)] {
            // exchange clears the flag as it reads it, so two signals between ticks run the
            // handler once.
            if (pending.exchange(false)) {
                handler();
            }
        });
        timer->start(200);
        handleWith(onSigtermFlag);
        return "SIGTERM: no self-pipe (" + reason + "); checking for it every 0.2 s";
    }
    auto* notifier =
        new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [handler = std::move(handler)] {
                         char buf[64];
                         // Empties the pipe until read fails with EAGAIN, so several queued
                         // signals give one handler call per wakeup.
                         while (::read(pipeFds[0], buf, sizeof buf) > 0) {
                         }
                         handler();
                     });
    handleWith(onSigterm);
    return std::nullopt;
}
