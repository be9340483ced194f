/*
 * Shared test helpers: a unique temporary directory that deletes itself with its contents,
 * whole-file read and write, and counting of a substring. pumpUntil polls a predicate while
 * running the Qt event loop. Because tests wait on logs and process state only through it, the
 * timers and queued events of the code under test keep running during each wait.
 */
#include "support/scratch_home.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testsupport {
ScratchDir::ScratchDir(const std::string& tag) {
    std::string templ = (fs::temp_directory_path() / (tag + "-XXXXXX")).string();
    if (mkdtemp(templ.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    // mkdtemp replaced the XXXXXX in place; canonical stores the path with links resolved.
    path_ = fs::canonical(templ);
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // Owner permissions are added first so remove_all can enter folders a test made unreadable;
    // errors land in ec and are ignored.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::string readFile(const fs::path& path) {
    // A missing file gives an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int occurrences(const std::string& text, const std::string& needle) {
    int n = 0;
    for (auto at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size())) {
        ++n;
    }
    return n;
}

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool pumpUntil(const std::function<bool()>& pred, double limitSeconds) {
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > static_cast<qint64>(limitSeconds * 1000)) {
            // At the limit the predicate is checked once more, so a change in the last pump still
            // counts.
            return pred();
        }
        // Events are handled for at most 20 ms, then the thread sleeps 5 ms before the next check.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

void pumpFor(double seconds) {
    pumpUntil([] { return false; }, seconds);
}
} // namespace testsupport
