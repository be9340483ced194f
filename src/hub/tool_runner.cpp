/*
 * Runs the Python tool as a child process, captures its standard output and error through pipes,
 * and returns both as repaired UTF-8 together with the exit status. Pipe owns both ends of a
 * close-on-exec pipe and closes each end at most once. readToEnd drains one descriptor until end
 * of file. The two streams are read at the same time, and the reader thread is joined before
 * waiting for the child. A thrown std::exception becomes status -1 with its message.
 */
#include "hub/tool_runner.h"

#include "core/paths.h"
#include "core/text.h"
#include "hub/hub_process.h"

#include <cerrno>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {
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
        // Close-on-exec keeps these ends out of any other process launched at the same moment.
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
    // The output is usually the input's size, but it grows when a short invalid run is replaced by
    // the three-byte sequence.
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        size_t invalidLength = 1;
        size_t n = utf8Sequence(bytes, i, invalidLength);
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
            // The Pipe destructors close all four ends on this early return.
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
        // Both reads end only once every write end is closed, so the child has finished writing by
        // now.
        int status = child->waitUntilExit();
        return PythonResult{status, utf8Repaired(out), utf8Repaired(err)};
    } catch (const std::exception& e) {
        return PythonResult{-1, "", e.what()};
    }
}
