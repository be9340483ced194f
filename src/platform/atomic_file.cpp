/*
 * Writes a file by creating a uniquely named temporary beside it, writing and syncing it, then
 * renaming it over the target. After the temporary exists, every failure unlinks it and throws
 * with the errno of the failing step.
 */
#include "platform/atomic_file.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <string>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

void writeFileAtomically(const fs::path& path, std::string_view bytes) {
    auto fail = [&](const char* what) {
        throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
    };
    std::random_device rd;
    fs::path tmp = path;
    tmp += ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(rd());
    // O_EXCL makes an existing file of the same name fail the open instead of being overwritten.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        fail("cannot create temporary file");
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // close and unlink may change errno, and fail reads errno when it throws, so the write
            // error is saved and restored.
            int saved = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            errno = saved;
            fail("cannot write temporary file");
        }
        done += static_cast<size_t>(n);
    }
    // Closed whether or not the sync worked.
    int saved = ::fsync(fd) != 0 ? errno : 0;
    if (::close(fd) != 0 && saved == 0) {
        saved = errno;
    }
    if (saved != 0) {
        ::unlink(tmp.c_str());
        errno = saved;
        fail("cannot finish temporary file");
    }
    // The sync above puts the contents on the disk before the name points at them.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        saved = errno;
        ::unlink(tmp.c_str());
        errno = saved;
        fail("cannot move file into place");
    }
}
