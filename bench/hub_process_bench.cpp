// Latencies of hub supervision with real children of a scratch bundle:
//  - ExitToOnExit: from the moment a hub ends by itself until onExit runs on the main thread;
//  - StopToReaped: from stop() until the stopped hub (one that obeys SIGTERM) has been reaped.
// Run by hand; figures go to bench/README.md.

#include "core/paths.h"
#include "hub/hub_process.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace fs = std::filesystem;

namespace {
// Per port: "exit" notes CLOCK_MONOTONIC in exited-<pid> and ends at once; anything else
// writes ready-<pid> and waits for SIGTERM.
const char* const serveScript = R"PY(
import os, sys, time
args = sys.argv[1:]
port = args[args.index("--port") + 1]
try:
    with open(os.path.join("modes", port)) as f:
        mode = f.read().strip()
except OSError:
    mode = "obey"
if mode == "exit":
    with open("exited-%d" % os.getpid(), "w") as f:
        f.write(str(time.monotonic_ns()))
    os._exit(7)
open("ready-%d" % os.getpid(), "w").close()
while True:
    time.sleep(1)
)PY";

fs::path scratch;

void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

fs::path resources() {
    return Paths::resources();
}

pid_t hubPid() {
    return parsePidFileText(readText(Paths::pidFile())).value_or(-1);
}

void makeBundle() {
    const fs::path built = fs::path(OARLY_BUNDLE_DIR) / "Contents/Resources/python";
    const fs::path root = scratch / "Bench.app";
    const fs::path python = root / "Contents/Resources/python";
    fs::create_directories(python / "bin");
    fs::copy_file(built / "bin/python3.12", python / "bin/python3.12");
    fs::create_directory_symlink(built / "lib", python / "lib");
    writeText(root / "Contents/Resources/site-packages/oarly/__init__.py", "");
    writeText(root / "Contents/Resources/site-packages/oarly/serve.py", serveScript);
    writeText(root / "Contents/Resources/modes/41901", "exit");
    writeText(root / "Contents/Resources/modes/41902", "obey");
    Paths::overrideBundleRoot(root);
}

void ExitToOnExit(benchmark::State& state) {
    HubProcess hub;
    std::optional<std::chrono::steady_clock::time_point> reported;
    hub.onExit = [&](int32_t) { reported = std::chrono::steady_clock::now(); };
    for (auto _ : state) {
        reported.reset();
        hub.start(41901, false, false);
        while (!reported) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        const fs::path stamp = resources() / ("exited-" + std::to_string(hubPid()));
        const std::chrono::steady_clock::time_point exited{
            std::chrono::nanoseconds(std::stoll(readText(stamp)))};
        fs::remove(stamp);
        state.SetIterationTime(std::chrono::duration<double>(*reported - exited).count());
    }
}

void StopToReaped(benchmark::State& state) {
    HubProcess hub;
    for (auto _ : state) {
        hub.start(41902, false, false);
        const fs::path ready = resources() / ("ready-" + std::to_string(hubPid()));
        while (!fs::exists(ready)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        fs::remove(ready);
        const auto began = std::chrono::steady_clock::now();
        hub.stop();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    }
}

BENCHMARK(ExitToOnExit)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(StopToReaped)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv) {
    char templ[] = "/tmp/oarly-hub-bench-XXXXXX";
    if (mkdtemp(templ) == nullptr) {
        return 1;
    }
    scratch = templ;
    // Before the first use of Paths: HOME is read once per process.
    setenv("HOME", (scratch / "home").c_str(), 1);
    QCoreApplication app(argc, argv);
    makeBundle();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return 0;
}
