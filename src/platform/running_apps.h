#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

struct RunningApp {
    pid_t pid;
    std::filesystem::path bundle; // the .app folder
};

// The id of every process that /proc lists now.
std::vector<pid_t> processIds();

// Processes whose executable is <X.app>/Contents/MacOS/<CFBundleExecutable> of a bundle with
// this identifier, found by a scan of /proc.
std::vector<RunningApp> runningApplications(const std::string& bundleIdentifier);
