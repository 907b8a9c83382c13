#pragma once
// SHA-256 of the bytes a backup writes, through Crypto++: incrementally while a file is written,
// or of a whole file afterwards. Used by the backup for its manifest and by verify.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tk::verify {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(const void* data, std::size_t size);
    /// The digest of everything given so far as 64 lower-case hex digits; starts a new digest.
    std::string HexDigest();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

/// Reads the whole file at `path` (UTF-8) and gives its size and SHA-256. On failure returns false
/// and sets `error` to the system's reason.
bool HashFile(const std::string& path, std::string& sha256, std::uint64_t& size, std::string& error);

} // namespace tk::verify
