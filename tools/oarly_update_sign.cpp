// oarly-update-sign: the release side of the update engine's signature check.
//
//   oarly-update-sign keygen SECRET_KEY_FILE    new key pair; prints the public key
//   oarly-update-sign sign SECRET_KEY_FILE ARCHIVE
//   oarly-update-sign pubkey SECRET_KEY_FILE    prints the public key again
//
// The secret key file holds one base64 line and is created with mode 0600; it never goes into
// the repository. The public key goes into Info.plist as OarlyPublicEDKey.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sodium.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
std::string base64(const unsigned char* bytes, size_t size) {
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

int fail(const std::string& message) {
    std::cerr << "oarly-update-sign: " << message << "\n";
    return 1;
}

int usage() {
    std::cerr << "usage: oarly-update-sign keygen SECRET_KEY_FILE\n"
                 "       oarly-update-sign sign SECRET_KEY_FILE ARCHIVE\n"
                 "       oarly-update-sign pubkey SECRET_KEY_FILE\n";
    return 2;
}

std::optional<std::string> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
    return data;
}

// The secret key file's 64 bytes (seed and public key), or a message.
std::optional<std::vector<unsigned char>> readSecretKey(const std::string& path,
                                                        std::string* error) {
    auto text = readAll(path);
    if (!text) {
        *error = "can't read " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) {
        text->pop_back();
    }
    std::vector<unsigned char> key(crypto_sign_SECRETKEYBYTES);
    size_t written = 0;
    if (sodium_base642bin(key.data(), key.size(), text->data(), text->size(), nullptr, &written,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        written != key.size()) {
        *error = path + " is not a secret key made by oarly-update-sign keygen";
        return std::nullopt;
    }
    return key;
}

int keygen(const std::string& path) {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    // O_EXCL: an existing key may already be published; overwriting it would orphan every
    // installed copy that trusts it.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        int err = errno;
        sodium_memzero(sk, sizeof sk);
        return fail(err == EEXIST ? path + " exists; refusing to overwrite a key"
                                  : "can't create " + path + ": " + std::strerror(err));
    }
    const std::string line = base64(sk, sizeof sk) + "\n";
    sodium_memzero(sk, sizeof sk);
    bool ok = ::fchmod(fd, 0600) == 0 &&
              ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(path.c_str());
        return fail("can't write " + path);
    }
    std::cout << base64(pk, sizeof pk) << "\n";
    return 0;
}

int pubkey(const std::string& keyPath) {
    std::string error;
    auto sk = readSecretKey(keyPath, &error);
    if (!sk) {
        return fail(error);
    }
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_ed25519_sk_to_pk(pk, sk->data());
    sodium_memzero(sk->data(), sk->size());
    std::cout << base64(pk, sizeof pk) << "\n";
    return 0;
}

int sign(const std::string& keyPath, const std::string& archivePath) {
    std::string error;
    auto sk = readSecretKey(keyPath, &error);
    if (!sk) {
        return fail(error);
    }
    auto archive = readAll(archivePath);
    if (!archive) {
        sodium_memzero(sk->data(), sk->size());
        return fail("can't read " + archivePath + ": " + std::strerror(errno));
    }
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(archive->data()),
                         archive->size(), sk->data());
    sodium_memzero(sk->data(), sk->size());
    // Ready to paste into the feed's <enclosure> element.
    std::cout << "oarly:edSignature=\"" << base64(sig, sizeof sig) << "\" length=\""
              << archive->size() << "\"\n";
    return 0;
}
} // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) {
        return fail("libsodium failed to initialise");
    }
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "keygen") {
        return keygen(args[1]);
    }
    if (args.size() == 3 && args[0] == "sign") {
        return sign(args[1], args[2]);
    }
    if (args.size() == 2 && args[0] == "pubkey") {
        return pubkey(args[1]);
    }
    return usage();
}
