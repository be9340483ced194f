/*
 * Checks a downloaded update archive against a detached Ed25519 signature with libsodium, and
 * converts keys and signatures between base64 text and bytes. verifyArchive decodes the public key
 * and the signature first. It then maps the archive read-only through MappedFile and compares its
 * size with the expected length. Only after that does it verify the signature over the mapped
 * bytes, and each failure becomes an ArchiveRefusal with its kind and a readable reason.
 */
#include "features/updates/update_verify.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

std::optional<std::vector<unsigned char>> decodeBase64(const std::string& text, size_t size) {
    // libsodium must be initialised before its helpers are used; a failed init is reported the
    // same way as undecodable input.
    if (sodium_init() < 0) {
        return std::nullopt;
    }
    // Keys and signatures get pasted with line breaks; blanks anywhere carry no meaning.
    std::string compact;
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            compact += c;
        }
    }
    std::vector<unsigned char> out(size);
    size_t written = 0;
    const char* end = nullptr;
    // Three checks demand an exact fit: the decode succeeds, it yields exactly `size` bytes (32
    // for an Ed25519 public key, 64 for a signature), and `end` reached the last character, so
    // trailing text after valid base64 is refused rather than ignored.
    if (sodium_base642bin(out.data(), out.size(), compact.data(), compact.size(), nullptr, &written,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        written != size || end != compact.data() + compact.size()) {
        return std::nullopt;
    }
    return out;
}

std::string encodeBase64(const unsigned char* bytes, size_t size) {
    // ENCODED_LEN counts the terminating NUL, so the buffer is one byte longer than the text;
    // strlen trims it back to the encoded characters.
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

namespace {
// The file's bytes, mapped read-only for the one-shot signature check.
class MappedFile {
  public:
    explicit MappedFile(const std::filesystem::path& path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        // A directory or device that opens fine is still refused, since only a regular file's
        // st_size is mapped and signed.
        if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            error_ = errno != 0 ? std::strerror(errno) : "not a regular file";
            return;
        }
        size_ = static_cast<size_t>(st.st_size);
        // mmap with length zero fails, so an empty file stays unmapped yet counts as ok; data()
        // then returns the address of empty_ so the verifier still gets a non-null pointer.
        if (size_ > 0) {
            void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
            if (p == MAP_FAILED) {
                error_ = std::strerror(errno);
                return;
            }
            data_ = static_cast<const unsigned char*>(p);
        }
        ok_ = true;
    }
    ~MappedFile() {
        if (data_ != nullptr) {
            ::munmap(const_cast<unsigned char*>(data_), size_);
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    const unsigned char* data() const { return data_ != nullptr ? data_ : &empty_; }
    size_t size() const { return size_; }

  private:
    int fd_ = -1;
    bool ok_ = false;
    std::string error_;
    const unsigned char* data_ = nullptr;
    size_t size_ = 0;
    unsigned char empty_ = 0;
};
} // namespace

std::optional<ArchiveRefusal> verifyArchive(const std::filesystem::path& archive, int64_t length,
                                            const std::string& signature,
                                            const std::string& publicKey) {
    using Kind = ArchiveRefusal::Kind;
    auto key = decodeBase64(publicKey, crypto_sign_PUBLICKEYBYTES);
    if (!key) {
        return ArchiveRefusal{Kind::badKey, "The update key is not a base64 Ed25519 public key."};
    }
    auto sig = decodeBase64(signature, crypto_sign_BYTES);
    if (!sig) {
        return ArchiveRefusal{Kind::badSignature,
                              "The feed's signature is not a base64 Ed25519 signature."};
    }
    // Cleared so that a refusal with no system error behind it (a non-regular file) reports "not a
    // regular file" instead of a stale errno.
    errno = 0;
    MappedFile file(archive);
    if (!file.ok()) {
        return ArchiveRefusal{Kind::unreadable, "The archive can't be read: " + file.error()};
    }
    // The length is checked before the signature, so a truncated or oversized download is refused
    // with both sizes named and without spending a verification on it.
    if (static_cast<int64_t>(file.size()) != length) {
        return ArchiveRefusal{Kind::wrongLength, "The archive is " + std::to_string(file.size()) +
                                                     " bytes long; the feed says " +
                                                     std::to_string(length) + "."};
    }
    if (crypto_sign_verify_detached(sig->data(), file.data(), file.size(), key->data()) != 0) {
        return ArchiveRefusal{Kind::badSignature,
                              "The archive's signature does not match the update key."};
    }
    return std::nullopt;
}
