/*
 * Computes SHA-256 digests of messages that may arrive in pieces. Input is cut into 64-byte blocks
 * that are folded into state_ one by one, while an incomplete block waits in pending_ for more
 * bytes. Finishing sends the padding through the same path as the message, which is why the state
 * cannot be used for further input.
 */
#include "sha256.hpp"

#include <bit>
#include <cstring>

namespace so2w {

namespace {

constexpr std::array<std::uint32_t, 64> round_constants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

std::uint32_t big_endian_word(const unsigned char* bytes)
{
    // Each byte is widened to 32 unsigned bits before its shift, so a top byte of 0x80 or more
    // never reaches a sign bit. Bytes 61 62 63 80 give 0x61626380.
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

}  // namespace

Sha256::Sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19}
{
}

void Sha256::compress(const unsigned char* block)
{
    std::array<std::uint32_t, 64> w;
    for (std::size_t t = 0; t < 16; ++t) w[t] = big_endian_word(block + 4 * t);
    for (std::size_t t = 16; t < 64; ++t) {
        const std::uint32_t s0 = std::rotr(w[t - 15], 7) ^ std::rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
        const std::uint32_t s1 = std::rotr(w[t - 2], 17) ^ std::rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    auto [a, b, c, d, e, f, g, h] = state_;
    for (std::size_t t = 0; t < 64; ++t) {
        const std::uint32_t sum1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
        const std::uint32_t choose = (e & f) ^ (~e & g);
        const std::uint32_t first = h + sum1 + choose + round_constants[t] + w[t];
        const std::uint32_t sum0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
        const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t second = sum0 + majority;
        // The order matters: each variable takes its neighbour's old value, so h is overwritten
        // first and a last, and e reads d before d changes.
        h = g;
        g = f;
        f = e;
        e = d + first;
        d = c;
        c = b;
        b = a;
        a = first + second;
    }
    const std::array<std::uint32_t, 8> words = {a, b, c, d, e, f, g, h};
    // The rounds' result is added to the state from before the block, modulo 2^32, which chains
    // the blocks together.
    for (std::size_t i = 0; i < 8; ++i) state_[i] += words[i];
}

void Sha256::add(std::string_view bytes)
{
    message_bytes_ += bytes.size();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t size = bytes.size();
    // A waiting partial block is completed first. With 60 bytes pending and 10 new ones, 4 fill
    // the block, it is compressed, and the other 6 become the new pending bytes.
    if (pending_size_ > 0) {
        const std::size_t taken = std::min(size, pending_.size() - pending_size_);
        std::memcpy(pending_.data() + pending_size_, data, taken);
        pending_size_ += taken;
        data += taken;
        size -= taken;
        if (pending_size_ < pending_.size()) return;
        compress(pending_.data());
        pending_size_ = 0;
    }
    // Nothing is pending here, so whole blocks are compressed straight from the caller's memory,
    // leaving fewer than 64 bytes to keep.
    for (; size >= 64; data += 64, size -= 64) compress(data);
    std::memcpy(pending_.data(), data, size);
    pending_size_ = size;
}

Sha256Digest Sha256::finish()
{
    // Taken before any padding, because add also counts the padding bytes in message_bytes_.
    const std::uint64_t message_bits = message_bytes_ * 8;
    // A one bit, zeros up to 56 bytes of a block, then the length in bits.
    const char one = static_cast<char>(0x80);
    add(std::string_view(&one, 1));
    const char zeros[64] = {};
    // For a 3-byte message 4 bytes are now pending, so (64 + 56 - 4) % 64 = 52 zeros follow. With
    // 60 pending, 60 zeros finish this block and fill 56 bytes of the next.
    add(std::string_view(zeros, (pending_.size() + 56 - pending_size_) % pending_.size()));
    char length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<char>(message_bits >> (56 - 8 * i));
    // These 8 bytes, most significant first, complete the block, so add compresses it and state_
    // is final.
    add(std::string_view(length, 8));
    Sha256Digest digest;
    for (std::size_t i = 0; i < 8; ++i)
        for (std::size_t j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * j));
    return digest;
}

Sha256Digest sha256(std::string_view bytes)
{
    Sha256 hash;
    hash.add(bytes);
    return hash.finish();
}

std::string hex_digest(const Sha256Digest& digest)
{
    constexpr std::string_view hex = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : digest) {
        text += hex[byte >> 4];
        text += hex[byte & 0xf];
    }
    return text;
}

}  // namespace so2w
