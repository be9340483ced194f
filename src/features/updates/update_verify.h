#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Decodes base64 (blanks ignored) into exactly `size` bytes; nullopt otherwise.
std::optional<std::vector<unsigned char>> decodeBase64(const std::string& text, size_t size);
std::string encodeBase64(const unsigned char* bytes, size_t size);

// Why the archive must not be used: its size is not `length`, or `signature` (base64 Ed25519,
// detached, over the whole file) does not check out against `publicKey` (base64). nullopt
// when it is the archive the key's owner signed.
struct ArchiveRefusal {
    enum class Kind { badKey, wrongLength, badSignature, unreadable } kind;
    std::string reason;
};
std::optional<ArchiveRefusal> verifyArchive(const std::filesystem::path& archive, int64_t length,
                                            const std::string& signature,
                                            const std::string& publicKey);
