#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace harvester {

// The SHA-256 digest of `bytes` as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

// The same digest taken piece by piece, for bytes that are read in blocks.
class Sha256 {
public:
    void add(std::string_view bytes);
    // The digest of everything added; the object is spent afterwards.
    std::string hex();

private:
    std::array<std::uint32_t, 8> state_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::array<unsigned char, 64> block_{};
    std::size_t in_block_ = 0;
    std::uint64_t total_ = 0;
};

} // namespace harvester
