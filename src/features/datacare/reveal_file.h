#pragma once

#include <filesystem>

class HubHost;

// Shows a file the coach asked for in the file manager; test mode only logs it.
void revealFile(HubHost& host, const std::filesystem::path& file);
