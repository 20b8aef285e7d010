/*
 * Computes SHA-256 piece by piece. add keeps a partial 64-byte block in block_ and passes whole
 * blocks to compress_blocks. compress_blocks chooses, once per process, between the portable
 * compress and the processor's SHA instructions. hex pads the tail, compresses it into state_ and
 * writes the eight state words as hex. sha256_hex is the one-call form. The state is the chaining
 * words, the buffered bytes, their count and the running byte total.
 */
#include "text/sha256.h"

#include <algorithm>

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
// Defined only for GCC-compatible compilers on x86-64; elsewhere only the portable compress is
// built.
#define HARVESTER_SHA_NI 1
#endif

namespace harvester {

namespace {

// The 64 round constants, one per round: compress reads one at a time, the instruction path four
// at a time.
constexpr std::array<std::uint32_t, 64> round_constants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::uint32_t rotate_right(std::uint32_t x, int n)
{
    // Every call passes n between 2 and 25, so neither shift reaches 32, which would be undefined
    // for a 32-bit value.
    return (x >> n) | (x << (32 - n));
}

void compress(std::array<std::uint32_t, 8>& state, const unsigned char* block)
{
    std::array<std::uint32_t, 64> w{};
    // Each block word is read big-endian: byte 4i becomes the top byte of w[i].
    for (int i = 0; i < 16; ++i)
        w[i] = std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16
               | std::uint32_t{block[4 * i + 2]} << 8 | std::uint32_t{block[4 * i + 3]};
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 =
            rotate_right(w[i - 15], 7) ^ rotate_right(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 =
            rotate_right(w[i - 2], 17) ^ rotate_right(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // The rounds work on a copy; the result is added to the chaining state only after all 64
    // rounds.
    std::array<std::uint32_t, 8> v = state;
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t s1 =
            rotate_right(v[4], 6) ^ rotate_right(v[4], 11) ^ rotate_right(v[4], 25);
        const std::uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
        const std::uint32_t t1 = v[7] + s1 + choice + round_constants[i] + w[i];
        const std::uint32_t s0 =
            rotate_right(v[0], 2) ^ rotate_right(v[0], 13) ^ rotate_right(v[0], 22);
        const std::uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
        const std::uint32_t t2 = s0 + majority;
        // The eight working words shift down by one: the new first word is t1 + t2, and the fifth
        // is the old fourth plus t1.
        v = {t1 + t2, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
    }
    for (int i = 0; i < 8; ++i)
        state[i] += v[i];
}

#ifdef HARVESTER_SHA_NI

// The processor's SHA extensions, with SSSE3 and SSE4.1 for the shuffles around them.
bool has_sha_instructions()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    // __get_cpuid returns 0 when the leaf is not supported. Leaf 1 reports SSSE3 and SSE4.1 in
    // ecx; leaf 7, subleaf 0, reports SHA in ebx.
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_SSSE3) == 0 || (c & bit_SSE4_1) == 0)
        return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_SHA) != 0;
}

// The same rounds on the processor's SHA instructions: about five times as fast, which counts
// where every page copy and picture of a harvest is digested.
__attribute__((target("sha,ssse3,sse4.1"))) void compress_with_sha_instructions(
    std::array<std::uint32_t, 8>& state, const unsigned char* data, std::size_t blocks)
{
    const __m128i byte_order = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<__m128i*>(&state[0])), 0xB1);
    __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<__m128i*>(&state[4])), 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abef_before = abef;
        const __m128i cdgh_before = cdgh;
        __m128i w[4];
        for (int i = 0; i < 4; ++i)
            w[i] =
                _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)),
                                 byte_order);
        // Four rounds a step; the schedule's next words are made from the last ones as it goes.
        for (int i = 0; i < 16; ++i) {
            const __m128i k =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(&round_constants[4 * i]));
            // Each step makes four schedule-plus-constant sums. Each rounds instruction does two
            // rounds with two of them, so 16 steps give the 64 rounds.
            __m128i words = _mm_add_epi32(w[i & 3], k);
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, words);
            // w is a ring of four registers of four words each. msg1 starts the next group from
            // step 1 to 12 and msg2 finishes it from step 3 to 14. Later steps only use words
            // already made.
            if (i >= 3 && i <= 14) {
                const __m128i shifted = _mm_alignr_epi8(w[i & 3], w[(i - 1) & 3], 4);
                w[(i + 1) & 3] =
                    _mm_sha256msg2_epu32(_mm_add_epi32(w[(i + 1) & 3], shifted), w[i & 3]);
            }
            words = _mm_shuffle_epi32(words, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, words);
            if (i >= 1 && i <= 12)
                w[(i - 1) & 3] = _mm_sha256msg1_epu32(w[(i - 1) & 3], w[i & 3]);
        }
        // As in compress, each block's result is added to the state from before the block.
        abef = _mm_add_epi32(abef, abef_before);
        cdgh = _mm_add_epi32(cdgh, cdgh_before);
    }

    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(dchg, feba, 8));
}

#endif

void compress_blocks(std::array<std::uint32_t, 8>& state, const unsigned char* data,
                     std::size_t blocks)
{
#ifdef HARVESTER_SHA_NI
    // A static local, so the CPUID probe runs once, on the first call.
    static const bool sha_instructions = has_sha_instructions();
    if (sha_instructions) {
        compress_with_sha_instructions(state, data, blocks);
        return;
    }
#endif
    for (; blocks > 0; --blocks, data += 64)
        compress(state, data);
}

} // namespace

void Sha256::add(std::string_view bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t size = bytes.size();
    // total_ counts every byte added; hex needs it for the length field.
    total_ += size;
    // The buffered partial block is filled first. If it is still short, the bytes stay buffered.
    // For example, with 10 buffered and 150 added, 54 complete the block, one more block goes
    // straight from the input and 32 are kept.
    if (in_block_ > 0) {
        const std::size_t take = std::min(size, block_.size() - in_block_);
        std::copy(data, data + take, block_.data() + in_block_);
        in_block_ += take;
        data += take;
        size -= take;
        if (in_block_ < block_.size())
            return;
        compress_blocks(state_, block_.data(), 1);
        in_block_ = 0;
    }
    // Whole blocks are compressed from the caller's bytes without copying; fewer than 64 remain
    // for block_.
    const std::size_t blocks = size / block_.size();
    compress_blocks(state_, data, blocks);
    data += blocks * block_.size();
    size -= blocks * block_.size();
    std::copy(data, data + size, block_.data());
    in_block_ = size;
}

std::string Sha256::hex()
{
    // The rest, the 0x80 byte, zeros and the length in bits fill one or two last blocks.
    std::array<unsigned char, 128> tail{};
    std::copy(block_.data(), block_.data() + in_block_, tail.data());
    tail[in_block_] = 0x80;
    // The 0x80 byte and the 8 length bytes fit after up to 55 bytes. With 55 buffered, 0x80 goes
    // at 55 and the length at 56 to 63. With 56, a second block is needed and the length goes at
    // 120 to 127. The zero-initialised tail supplies the zero fill.
    const std::size_t tail_size = in_block_ < 56 ? 64 : 128;
    const std::uint64_t bits = total_ * 8;
    // The length in bits is written big-endian in the last eight bytes.
    for (int i = 0; i < 8; ++i)
        tail[tail_size - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    compress_blocks(state_, tail.data(), tail_size / 64);

    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    // Each word gives eight digits, high nibble first: 64 digits in all.
    for (const std::uint32_t word : state_)
        for (int shift = 28; shift >= 0; shift -= 4)
            hex += digits[(word >> shift) & 0xF];
    return hex;
}

std::string sha256_hex(std::string_view bytes)
{
    Sha256 digest;
    digest.add(bytes);
    return digest.hex();
}

} // namespace harvester
