#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What a run of the hub's command-line tools gives back (HubProcess::runPython).
struct PythonResult {
    int32_t status = -1; // the tool's exit status, or -1 when it could not start
    std::string out;
    std::string err; // the tool's standard error, or the launch error's description
};

// UTF-8 with every invalid sequence replaced by U+FFFD (one per maximal invalid subpart).
std::string utf8Repaired(std::string_view bytes);
