#include "hub/tool_runner.h"

#include "core/paths.h"
#include "hub/hub_process.h"

#include <cerrno>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {
// Length of the valid sequence at s[i], or 0 when the bytes there are not one.
size_t validSequence(std::string_view s, size_t i, size_t& invalidLength) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    invalidLength = 1;
    if (b < 0x80) {
        return 1;
    }
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        lo = b == 0xE0 ? 0xA0 : 0x80;
        hi = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        lo = b == 0xF0 ? 0x90 : 0x80;
        hi = b == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    for (size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) {
            return 0;
        }
        const unsigned char c = byte(i + k);
        const unsigned char min = k == 1 ? lo : 0x80;
        const unsigned char max = k == 1 ? hi : 0xBF;
        if (c < min || c > max) {
            return 0;
        }
        invalidLength = k + 1; // a valid prefix is replaced as one unit
    }
    return need + 1;
}

std::string readToEnd(int fd) {
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            data.append(buf, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return data;
        }
    }
}

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            throw std::system_error(errno, std::generic_category(), "cannot make a pipe");
        }
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    void closeRead() {
        if (read >= 0) {
            ::close(read);
            read = -1;
        }
    }
    void closeWrite() {
        if (write >= 0) {
            ::close(write);
            write = -1;
        }
    }
};
} // namespace

std::string utf8Repaired(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        size_t invalidLength = 1;
        size_t n = validSequence(bytes, i, invalidLength);
        if (n > 0) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            i += invalidLength;
        }
    }
    return out;
}

PythonResult HubProcess::runPython(const std::vector<std::string>& args) {
    try {
        Pipe outPipe;
        Pipe errPipe;
        ChildProcess::Launch how;
        how.executable = Paths::python();
        how.arguments = args;
        how.environment = pythonEnvironment();
        how.workingDirectory = Paths::resources();
        how.stdoutFd = outPipe.write;
        how.stderrFd = errPipe.write;
        std::shared_ptr<ChildProcess> child;
        try {
            child = ChildProcess::launch(how);
        } catch (const std::system_error& e) {
            return PythonResult{-1, "", e.what()};
        }
        // Only the child may hold the write ends, or the reads below would never see the end.
        outPipe.closeWrite();
        errPipe.closeWrite();

        // Both streams at once: a tool filling one pipe must not block while we read the other.
        std::string err;
        std::thread errReader([&] {
            try {
                err = readToEnd(errPipe.read);
            } catch (const std::bad_alloc&) {
                errPipe.closeRead();
            }
        });
        std::string out;
        try {
            out = readToEnd(outPipe.read);
        } catch (...) {
            outPipe.closeRead(); // the tool's writes now fail, so it ends and so does the reader
            errReader.join();
            throw;
        }
        errReader.join();
        int status = child->waitUntilExit();
        return PythonResult{status, utf8Repaired(out), utf8Repaired(err)};
    } catch (const std::exception& e) {
        return PythonResult{-1, "", e.what()};
    }
}
