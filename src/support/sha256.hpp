// SHA-256 (FIPS 180-4), to name the parameter files a run used by a digest
// that any system's sha256sum reproduces. None of the project's libraries
// offers a hash, and this one is short.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace so2w {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    // Hashes the next bytes of the message.
    void add(std::string_view bytes);
    // The digest of all bytes added; the object is then spent.
    Sha256Digest finish();

private:
    void compress(const unsigned char* block);

    std::array<std::uint32_t, 8> state_;
    std::array<unsigned char, 64> pending_{};
    std::size_t pending_size_ = 0;
    std::uint64_t message_bytes_ = 0;
};

Sha256Digest sha256(std::string_view bytes);

// The digest as 64 lowercase hexadecimal digits, as sha256sum writes it.
std::string hex_digest(const Sha256Digest& digest);

}  // namespace so2w
