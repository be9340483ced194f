#pragma once

#include "features/updates/update_engine.h"

#include <filesystem>
#include <string>
#include <variant>

// A verified update, unpacked and checked, waiting to be swapped in.
struct StagedUpdate {
    UpdateItem item;
    std::filesystem::path folder; // the cycle's folder in the cache; removed after the install
    std::filesystem::path bundle; // the .app inside it
};

// From a downloaded archive in `folder` to a staged bundle: length and signature against
// `publicKey`, then unpacking into folder/unpacked, then the bundle itself, against the one
// at `installed`.
// Nothing is unpacked before the signature checks out. Blocking; runs off the main thread.
std::variant<StagedUpdate, UpdateError>
stageUpdate(const UpdateItem& item, const std::filesystem::path& archive,
            const std::filesystem::path& folder, const std::string& publicKey,
            const std::string& identifier, const std::filesystem::path& installed);
