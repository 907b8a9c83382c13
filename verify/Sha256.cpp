/*
 * Wraps Crypto++'s SHA-256 behind an Impl pointer, so the header needs no Crypto++ include.
 * HashFile uses it to hash a whole file in 1 MiB reads.
 */
#include "verify/Sha256.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <cryptopp/sha.h>

namespace tk::verify {

struct Sha256::Impl {
    CryptoPP::SHA256 hash;
};

Sha256::Sha256() : m_impl(std::make_unique<Impl>()) {}
Sha256::~Sha256() = default;

void Sha256::Update(const void* data, std::size_t size)
{
    m_impl->hash.Update(static_cast<const CryptoPP::byte*>(data), size);
}

std::string Sha256::HexDigest()
{
    CryptoPP::byte digest[CryptoPP::SHA256::DIGESTSIZE];
    // Final writes the digest and resets the hash, so the same object starts a new digest
    // afterwards.
    m_impl->hash.Final(digest);
    static const char* const digits = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * sizeof digest);
    for (CryptoPP::byte b : digest) {
        // The high nibble comes first, giving the usual lower-case hex form.
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 15]);
    }
    return hex;
}

bool HashFile(const std::string& path, std::string& sha256, std::uint64_t& size, std::string& error)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = std::strerror(errno);
        return false;
    }
    // Large reads keep the cost at the hash itself; 1 MiB is well past where bigger stops helping.
    std::vector<unsigned char> buffer(1 << 20);
    Sha256 hash;
    std::uint64_t total = 0;
    for (;;) {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), f);
        if (n > 0) {
            hash.Update(buffer.data(), n);
            total += n;
        }
        // A short read ends the loop. ferror tells a read error from end of file, and on an error
        // the partial hash is discarded.
        if (n < buffer.size()) {
            if (std::ferror(f)) {
                error = std::strerror(errno);
                std::fclose(f);
                return false;
            }
            break;
        }
    }
    std::fclose(f);
    sha256 = hash.HexDigest();
    size = total;
    return true;
}

} // namespace tk::verify
