// Byte scrambles of the appended package and of the schematic container. Both are
// obfuscation only (a per-byte bit rotation), never protection: anyone holding the
// program can undo them. Reader and writer of each share the one table below.
#pragma once
#include <cstddef>
#include <cstdint>

// Rotation counts (0-7) of the appended package's entry data: byte i is stored rotated
// left by kPackageScrambleTable[i % 4] bits.
inline constexpr uint8_t kPackageScrambleTable[4] = {3, 5, 1, 6};

// Rotation counts (0-7) of a rotated schematic container (zip bytes only).
inline constexpr uint8_t kContainerRotationKey[4] = {2, 7, 4, 1};

inline uint8_t RotateLeft8(uint8_t b, unsigned n) {
  n &= 7;
  return n ? uint8_t((b << n) | (b >> (8 - n))) : b;
}
inline uint8_t RotateRight8(uint8_t b, unsigned n) {
  n &= 7;
  return n ? uint8_t((b >> n) | (b << (8 - n))) : b;
}
// Rotates every byte of buf, byte i by table[(first + i) % 4] bits.
inline void ScrambleBytes(uint8_t* buf, size_t n, const uint8_t table[4], size_t first = 0) {
  for (size_t i = 0; i < n; ++i) buf[i] = RotateLeft8(buf[i], table[(first + i) & 3]);
}
inline void UnscrambleBytes(uint8_t* buf, size_t n, const uint8_t table[4], size_t first = 0) {
  for (size_t i = 0; i < n; ++i) buf[i] = RotateRight8(buf[i], table[(first + i) & 3]);
}
