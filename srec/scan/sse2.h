// The scans sixteen bytes at a time with SSE2, which every x86-64 machine
// has: the default on x86.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "srec/scan/bytes.h"
#include "srec/scan/common.h"

namespace tarnwick {
namespace scan {

/// Sixteen bytes of 0 and sixteen of 0xFF: from kTailMask + k, a mask
/// that keeps the last k of sixteen bytes.
inline constexpr char kTailMask[32] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
                                       0,  0,  0,  0,  0,  -1, -1, -1, -1, -1, -1,
                                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

struct Sse2 {
  static __m128i load(const char* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  }

  /// 0xFF in each byte of `bytes` that is at most 0x20: min(b, 0x20) == b
  /// exactly then (unsigned).
  static __m128i lowMask(__m128i bytes) {
    return _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x20)), bytes);
  }

  static std::size_t tokenLength(const char* p, const char* end) {
    const char* const start = p;
    while (end - p >= 32) {
      const __m128i first = lowMask(load(p)), second = lowMask(load(p + 16));
      if (_mm_movemask_epi8(_mm_or_si128(first, second)) == 0) {
        p += 32;
        continue;
      }
      const unsigned low = static_cast<unsigned>(_mm_movemask_epi8(first)) |
                           static_cast<unsigned>(_mm_movemask_epi8(second)) << 16;
      p += __builtin_ctz(low);
      if (endsToken(*p)) return static_cast<std::size_t>(p - start);
      ++p;
    }
    return static_cast<std::size_t>(p - start) + Bytes::tokenLength(p, end);
  }

  /// Sixteen characters into the running checks: `bad` gains a non-zero
  /// byte for each that is no hex digit, `nibbles` each one's digit value.
  /// For a digit c - '0' is at most 9; for a letter (c | 0x20) - 'a' at
  /// most 5, and its value is that plus 10, below anything a digit's
  /// subtraction leaves it, and the other way round.
  static void take(__m128i c, __m128i& bad, __m128i& nibbles) {
    const __m128i digit = _mm_sub_epi8(c, _mm_set1_epi8('0'));
    const __m128i letter = _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    bad = _mm_or_si128(bad, _mm_min_epu8(_mm_subs_epu8(digit, _mm_set1_epi8(9)),
                                         _mm_subs_epu8(letter, _mm_set1_epi8(5))));
    nibbles = _mm_add_epi8(nibbles, _mm_min_epu8(digit, _mm_add_epi8(letter, _mm_set1_epi8(10))));
  }

  /// The sums of the pairs' first and second digits, in the two 64-bit
  /// halves: pairs start at even bytes, the low byte of each 16-bit lane.
  static __m128i pairSums(__m128i nibbles) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i high = _mm_sad_epu8(_mm_and_si128(nibbles, _mm_set1_epi16(0x00FF)), zero);
    const __m128i low = _mm_sad_epu8(_mm_srli_epi16(nibbles, 8), zero);
    return _mm_add_epi64(_mm_slli_epi64(high, 4), low);
  }

  /// The last sixteen characters of [p, p + n), those before `from` read
  /// as '0' (value 0): n is even, so pairs stay where they were.
  static __m128i tail(const char* p, std::size_t n, std::size_t from) {
    const __m128i keep = load(kTailMask + (n - from));
    return _mm_or_si128(_mm_and_si128(keep, load(p + n - 16)),
                        _mm_andnot_si128(keep, _mm_set1_epi8('0')));
  }

  /// The low byte of the sum of the pairs' values in `sums` (two 64-bit
  /// halves), and 0x10000 or more when `bad` has a byte that is not zero.
  static unsigned finish(__m128i sums, __m128i bad) {
    const __m128i low = _mm_and_si128(sums, _mm_set1_epi64x(0xFF));
    const __m128i both =
        _mm_add_epi64(low, _mm_slli_epi64(_mm_sad_epu8(bad, _mm_setzero_si128()), 16));
    return static_cast<unsigned>(
               _mm_cvtsi128_si32(_mm_add_epi64(both, _mm_unpackhi_epi64(both, both)))) &
           0xFFFF00FFu;
  }

  static unsigned hexSum(const char* p, std::size_t n) {
    // A byte of the digit values takes at most 15 a load: 16 loads before
    // it could carry. Records of up to 128 bytes take one run of loads.
    constexpr std::size_t kRun = 16 * 16;
    if (n < 16) return Bytes::hexSum(p, n);
    __m128i bad = _mm_setzero_si128(), nibbles = _mm_setzero_si128();
    std::size_t i = 0;
    if (n <= kRun) {
      do {
        take(load(p + i), bad, nibbles);
        i += 16;
      } while (i + 16 <= n);
      if (i < n) take(tail(p, n, i), bad, nibbles);
      return finish(pairSums(nibbles), bad);
    }
    __m128i sums = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
      take(load(p + i), bad, nibbles);
      if ((i + 16) % kRun == 0) {
        sums = _mm_add_epi64(sums, pairSums(nibbles));
        nibbles = _mm_setzero_si128();
      }
    }
    if (i < n) take(tail(p, n, i), bad, nibbles);
    return finish(_mm_add_epi64(sums, pairSums(nibbles)), bad);
  }
};

}  // namespace scan
}  // namespace tarnwick
#endif
