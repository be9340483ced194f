/*
 * Writes time-stamped log lines to stderr and to launcher.log in the logs folder, and rotates log
 * files into numbered generations. write serializes callers through one function-local mutex,
 * builds a UTC stamp plus the message, and writes it with a loop that retries interrupted writes.
 * rotateLogs shifts name to name.1, name.1 to name.2 and so on, dropping the oldest.
 * rotateLaunchLogs applies this to hub.log and launcher.log and logs any failures only afterwards,
 * so they land in the new launcher.log.
 */
#include "core/launcher_log.h"

#include "core/paths.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace LauncherLog {
namespace {
// A function-local static is built on first use, so the mutex exists before any thread calls
// write.
std::mutex& lock() {
    static std::mutex m;
    return m;
}

void writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // EINTR is retried; any other error gives up quietly, dropping the rest of the line.
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        done += static_cast<size_t>(n);
    }
}
} // namespace

std::string stamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(when.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    // Worked example: ms = -1500 gives ms / 1000 = -1, since division truncates toward zero. The
    // remainder -500 is not zero, so secs becomes -2, and millis = (-500 + 1000) % 1000 = 500. The
    // result is 1.5 s before the epoch, printed as 23:59:58.500.
    if (ms < 0 && ms % 1000 != 0) {
        secs -= 1;
    }
    int millis = static_cast<int>(((ms % 1000) + 1000) % 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return buf;
}

void write(std::string_view message) {
    // The lock is held across both writes, so lines from different threads do not interleave in
    // either stream.
    std::lock_guard<std::mutex> guard(lock());
    std::string line = stamp(std::chrono::system_clock::now());
    line += ' ';
    line += message;
    line += '\n';
    writeAll(STDERR_FILENO, line);
    std::error_code ec;
    // Errors here are ignored; if the folder can't be made, the open below fails and the line
    // reaches only stderr.
    fs::create_directories(Paths::logsDir(), ec);
    // Opened per line so that a rotation or deletion between lines is harmless.
    int fd = ::open((Paths::logsDir() / "launcher.log").c_str(),
                    O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    writeAll(fd, line);
    ::close(fd);
}
} // namespace LauncherLog

std::string logGenerationName(const std::string& name, int n) {
    // rfind uses the last dot: ("hub.log", 2) gives "hub.2.log" and ("a.b.log", 1) gives
    // "a.b.1.log".
    auto dot = name.rfind('.');
    if (dot == std::string::npos) {
        return name + "." + std::to_string(n);
    }
    return name.substr(0, dot) + "." + std::to_string(n) + name.substr(dot);
}

void rotateLogs(const fs::path& dir, const std::string& name, int keep) {
    if (keep < 1) {
        return;
    }
    auto exists = [](const fs::path& p) {
        std::error_code ec;
        // symlink_status counts a dangling symbolic link as existing, so it is still removed or
        // renamed.
        return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
    };
    // With keep = 3, name.2 is removed, name.1 becomes name.2, and name becomes name.1. With keep
    // = 1, the current file itself is removed.
    fs::path oldest = keep == 1 ? dir / name : dir / logGenerationName(name, keep - 1);
    if (exists(oldest)) {
        fs::remove(oldest);
    }
    // Renames go from the highest number down, so each target has already been moved away.
    for (int n = keep - 2; n >= 1; --n) {
        fs::path from = dir / logGenerationName(name, n);
        if (exists(from)) {
            fs::rename(from, dir / logGenerationName(name, n + 1));
        }
    }
    if (keep >= 2 && exists(dir / name)) {
        fs::rename(dir / name, dir / logGenerationName(name, 1));
    }
}

void rotateLaunchLogs() {
    std::vector<std::string> failures;
    std::error_code ec;
    fs::create_directories(Paths::logsDir(), ec);
    if (ec) {
        failures.push_back(ec.message());
    } else {
        // Each name has its own try, so a failure on hub.log still lets launcher.log rotate.
        for (const char* name : {"hub.log", "launcher.log"}) {
            try {
                rotateLogs(Paths::logsDir(), name);
            } catch (const fs::filesystem_error& e) {
                failures.push_back(std::string(name) + ": " + e.code().message());
            }
        }
    }
    for (const auto& f : failures) {
        LauncherLog::write("log rotation failed: " + f);
    }
}
