#include "text/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace harvester {
namespace {

// The published test vectors, and lengths around the one- and two-block padding edges
// (55, 56 and 64 bytes) and a longer text of 8-bit bytes, checked against sha256sum.
TEST(Sha256, GivesTheDigestsOfKnownInputs)
{
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(1000, '\xE0'),
         "1ef1aa6f8936cc654f9a29afb6276964470bcfa7849465c58694da903bce7ac0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.input.size()) + " bytes");
        EXPECT_EQ(sha256_hex(c.input), c.digest);
    }
}

// Split at every place the blocks can meet a piece's end: the same digest as in one piece.
TEST(Sha256, GivesTheSameDigestForTheBytesAddedInPieces)
{
    std::string bytes;
    for (int i = 0; i < 300; ++i)
        bytes += static_cast<char>(i * 7);
    const std::string whole = sha256_hex(bytes);
    for (const std::size_t piece : {1u, 3u, 55u, 63u, 64u, 65u, 128u, 299u}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        Sha256 digest;
        for (std::size_t at = 0; at < bytes.size(); at += piece)
            digest.add(std::string_view(bytes).substr(at, piece));
        EXPECT_EQ(digest.hex(), whole);
    }
}

} // namespace
} // namespace harvester
