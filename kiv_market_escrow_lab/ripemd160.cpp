/*
 * Computes RIPEMD-160 from 32-bit word arithmetic alone. ripemd160Portable passes whole 64-byte
 * blocks to compress, which folds each one into the five-word state h, so blocks must arrive in
 * message order. The last partial block is padded in a local buffer and compressed last, and then
 * the state is written out as 20 bytes. The tables drive the 80 steps of the two parallel lines
 * inside compress.
 */
#include "kiv_market_escrow_lab/ripemd160.hpp"

#include <cstring>

namespace kiv::crypto {
namespace {

// n must stay within 1 to 31, since 0 would shift by 32, which is undefined; the callers here pass
// 5 to 15.
inline std::uint32_t rol(std::uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

// The step number 0 to 79 picks one of five functions, 16 steps each. The right line passes 79 - j
// and so runs through them in reverse order: at j = 0 it uses the last one while the left line
// uses the first.
inline std::uint32_t f(int j, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  switch (j / 16) {
    case 0:
      return x ^ y ^ z;
    case 1:
      return (x & y) | (~x & z);
    case 2:
      return (x | ~y) ^ z;
    case 3:
      return (x & z) | (y & ~z);
    default:
      return x ^ (y | ~z);
  }
}

constexpr std::uint32_t kLeftK[5] = {0x00000000, 0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xa953fd4e};
constexpr std::uint32_t kRightK[5] = {0x50a28be6, 0x5c4dd124, 0x6d703ef3, 0x7a6d76e9, 0x00000000};
// Which message word each step reads; every row of 16 is a permutation of 0 to 15, so each round
// uses each word once.
constexpr int kLeftR[80] = {0, 1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15,
                            7, 4,  13, 1,  10, 6,  15, 3,  12, 0, 9,  5,  2,  14, 11, 8,
                            3, 10, 14, 4,  9,  15, 8,  1,  2,  7, 0,  6,  13, 11, 5,  12,
                            1, 9,  11, 10, 0,  8,  12, 4,  13, 3, 7,  15, 14, 5,  6,  2,
                            4, 0,  5,  9,  7,  12, 2,  10, 14, 1, 3,  8,  11, 6,  15, 13};
constexpr int kRightR[80] = {5,  14, 7,  0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,
                             6,  11, 3,  7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,
                             15, 5,  1,  3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,
                             8,  6,  4,  1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14,
                             12, 15, 10, 4, 1, 5,  8,  7,  6,  2,  13, 14, 0,  3,  9,  11};
constexpr int kLeftS[80] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,
                            7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,
                            11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,
                            11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12,
                            9,  15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6};
constexpr int kRightS[80] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,
                             9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,
                             9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,
                             15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8,
                             8,  5,  12, 9,  12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11};

void compress(std::uint32_t h[5], const std::uint8_t block[64]) {
  std::uint32_t x[16];
  for (int i = 0; i < 16; ++i) {
    // The casts come before the shifts because a byte would otherwise promote to signed int, and
    // << 24 could reach its sign bit.
    x[i] = std::uint32_t(block[4 * i]) | std::uint32_t(block[4 * i + 1]) << 8 |
           std::uint32_t(block[4 * i + 2]) << 16 | std::uint32_t(block[4 * i + 3]) << 24;
  }
  std::uint32_t al = h[0], bl = h[1], cl = h[2], dl = h[3], el = h[4];
  std::uint32_t ar = al, br = bl, cr = cl, dr = dl, er = el;
  for (int j = 0; j < 80; ++j) {
    std::uint32_t t = rol(al + f(j, bl, cl, dl) + x[kLeftR[j]] + kLeftK[j / 16], kLeftS[j]) + el;
    // The order matters: each variable is read by its neighbour before it is overwritten.
    al = el, el = dl, dl = rol(cl, 10), cl = bl, bl = t;
    t = rol(ar + f(79 - j, br, cr, dr) + x[kRightR[j]] + kRightK[j / 16], kRightS[j]) + er;
    ar = er, er = dr, dr = rol(cr, 10), cr = br, br = t;
  }
  // Held in t because the old h[0] is still needed for h[4] below.
  const std::uint32_t t = h[1] + cl + dr;
  h[1] = h[2] + dl + er;
  h[2] = h[3] + el + ar;
  h[3] = h[4] + al + br;
  h[4] = h[0] + bl + cr;
  h[0] = t;
}

}  // namespace

std::array<std::uint8_t, 20> ripemd160Portable(ByteView bytes) {
  std::uint32_t h[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
  std::size_t offset = 0;
  for (; offset + 64 <= bytes.size(); offset += 64) compress(h, bytes.data() + offset);
  std::uint8_t tail[128] = {};
  const std::size_t rest = bytes.size() - offset;
  if (rest > 0) std::memcpy(tail, bytes.data() + offset, rest);
  tail[rest] = 0x80;
  // The 0x80 marker and the 8 length bytes must fit too: 55 + 1 + 8 fills one block, while a rest
  // of 56 spills into a second.
  const std::size_t tailLength = rest < 56 ? 64 : 128;
  const std::uint64_t bits = std::uint64_t(bytes.size()) * 8;
  // Length in bits, low byte first: a 3-byte message gives 24, so tail[56] is 0x18 and the other
  // seven are zero.
  for (int i = 0; i < 8; ++i) tail[tailLength - 8 + i] = std::uint8_t(bits >> (8 * i));
  compress(h, tail);
  if (tailLength == 128) compress(h, tail + 64);
  std::array<std::uint8_t, 20> out{};
  for (int i = 0; i < 5; ++i) {
    for (int k = 0; k < 4; ++k) out[4 * i + k] = std::uint8_t(h[i] >> (8 * k));
  }
  return out;
}

}  // namespace kiv::crypto
