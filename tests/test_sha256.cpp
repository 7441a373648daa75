// SHA-256 against the published test vectors, the message given whole and in
// pieces that straddle the 64-byte blocks.

#include <string>

#include <gtest/gtest.h>

#include "sha256.hpp"

namespace so2w {
namespace {

// Hashes a few known messages in one call and again through an incremental hasher, and expects the
// same hexadecimal digest each time. Each message pairs with its digest, and every piece size
// starts from a new hasher.
struct Vector {
    std::string message;
    const char* digest;
};

TEST(Sha256, GivesThePublishedDigestsWholeAndInPieces)
{
    const Vector vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Vector& vector : vectors) {
        EXPECT_EQ(hex_digest(sha256(vector.message)), vector.digest) << vector.message.size() << " bytes whole";
        for (const std::size_t piece : {1u, 63u, 64u, 65u, 1000u}) {
            Sha256 hash;
            // substr shortens the last piece by itself: 1,000,000 bytes in pieces of 65 end with
            // one of 40. The empty message makes no add call, so finish then works on an untouched
            // hasher.
            for (std::size_t at = 0; at < vector.message.size(); at += piece)
                hash.add(std::string_view(vector.message).substr(at, piece));
            EXPECT_EQ(hex_digest(hash.finish()), vector.digest)
                << vector.message.size() << " bytes in pieces of " << piece;
        }
    }
}

}  // namespace
}  // namespace so2w
