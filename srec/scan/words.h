// The scans eight bytes at a time in a 64-bit word, for machines without
// the vector instructions the pass knows. Words are read in little-endian
// order on every machine, so that the lowest byte is the first in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "srec/scan/bytes.h"
#include "srec/scan/common.h"

namespace tarnwick {
namespace scan {

struct Words {
  static constexpr uint64_t kOnes = 0x0101010101010101ull;
  static constexpr uint64_t kTops = kOnes * 0x80;

  static uint64_t load(const char* at) {
    uint64_t word;
    std::memcpy(&word, at, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
  }

  /// The index of the lowest flagged byte of `flags` (not zero).
  static std::size_t lowestFlagged(uint64_t flags) {
#if defined(__GNUC__)
    return static_cast<std::size_t>(__builtin_ctzll(flags)) / 8;
#else
    std::size_t i = 0;
    while ((flags & 0xFF) == 0) flags >>= 8, ++i;
    return i;
#endif
  }

  static std::size_t tokenLength(const char* p, const char* end) {
    const char* const start = p;
    while (end - p >= 8) {
      // A top bit for each byte below 0x21; one above may be a borrow, but
      // never without a real one below it, so the lowest is always real.
      const uint64_t word = load(p);
      const uint64_t low = (word - kOnes * 0x21) & ~word & kTops;
      if (low == 0) {
        p += 8;
        continue;
      }
      p += lowestFlagged(low);
      if (endsToken(*p)) return static_cast<std::size_t>(p - start);
      ++p;
    }
    return static_cast<std::size_t>(p - start) + Bytes::tokenLength(p, end);
  }

  /// Top bits of the bytes of `v` (each below 0x80) that are at least `lo`,
  /// and of those above `hi`: the sums stay inside their bytes.
  static uint64_t atLeast(uint64_t v, unsigned lo) { return (v + kOnes * (0x80 - lo)) & kTops; }
  static uint64_t above(uint64_t v, unsigned hi) { return (v + kOnes * (0x7F - hi)) & kTops; }

  static unsigned hexSum(const char* p, std::size_t n) {
    constexpr uint64_t kPairLow = 0x000F000F000F000Full;
    // A 16-bit lane takes at most 0xFF a word; the four are added up by one
    // multiplication, which must not carry: 64 words at a time.
    constexpr std::size_t kBlock = 8 * 64;
    uint64_t bad = 0;
    unsigned total = 0;
    std::size_t i = 0;
    while (i + 8 <= n) {
      uint64_t lanes = 0;
      for (const std::size_t stop = i + kBlock; i + 8 <= n && i < stop; i += 8) {
        const uint64_t word = load(p + i);
        const uint64_t low7 = word & ~kTops;
        const uint64_t letterCase = low7 | kOnes * 0x20;
        const uint64_t digit = atLeast(low7, '0') & ~above(low7, '9');
        const uint64_t letter = atLeast(letterCase, 'a') & ~above(letterCase, 'f');
        bad |= ((digit | letter) ^ kTops) | (word & kTops);
        const uint64_t nibbles = (low7 & kOnes * 0x0F) + (letter >> 7) * 9;
        // Each 16-bit lane holds one pair: its first digit in the low byte.
        lanes += (nibbles & kPairLow) * 16 + (nibbles >> 8 & kPairLow);
      }
      // The four lanes added up in the top one.
      total += static_cast<unsigned>((lanes * 0x0001000100010001ull) >> 48);
    }
    const unsigned rest = Bytes::hexSum(p + i, n - i);
    return ((total + rest) & 0xFF) | (rest & ~0xFFu) | (bad != 0 ? 0x10000u : 0u);
  }

  static unsigned copyHexSum(char* to, const char* from, std::size_t n) {
    std::memcpy(to, from, n);
    return hexSum(from, n);
  }

  // A word's worth of bytes has nothing to gain here.
  static unsigned byteSum(uint32_t value) { return Bytes::byteSum(value); }

  template <int N>
  static void writeHex(char* dst, uint32_t value) {
    Bytes::writeHex<N>(dst, value);
  }
};

}  // namespace scan
}  // namespace tarnwick
