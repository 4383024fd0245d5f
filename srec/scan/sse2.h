// The scans sixteen bytes at a time with SSE2, which every x86-64 machine
// has: the default on x86.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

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

  /// The last sixteen characters of [p, p + n), those before `from` read
  /// as '0' (value 0): n is even, so pairs stay where they were.
  static __m128i tail(const char* p, std::size_t n, std::size_t from) {
    const __m128i keep = load(kTailMask + (n - from));
    return _mm_or_si128(_mm_and_si128(keep, load(p + n - 16)),
                        _mm_andnot_si128(keep, _mm_set1_epi8('0')));
  }

  /// The low byte of the sum of the pairs that `nibbles` (digit values
  /// added up bytewise, modulo 256) spell, first digits in the low byte of
  /// each 16-bit lane; 0x10000 or more when `bad` has a byte that is not
  /// zero. A lane times 0x1001 has, in its high byte, the second digits'
  /// sum plus 16 times the first ones', modulo 256: all that counts.
  static unsigned finish(__m128i nibbles, __m128i bad) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i pairs = _mm_srli_epi16(_mm_mullo_epi16(nibbles, _mm_set1_epi16(0x1001)), 8);
    const __m128i sums =
        _mm_add_epi64(_mm_sad_epu8(pairs, zero), _mm_slli_epi64(_mm_sad_epu8(bad, zero), 16));
    const auto total = static_cast<unsigned>(
        _mm_cvtsi128_si32(_mm_add_epi64(sums, _mm_unpackhi_epi64(sums, sums))));
    return total & 0xFFFF00FFu;
  }

  /// hexSum() of spans shorter than a load, copied to `to` when `kCopy`:
  /// out of the way of the wide loop's registers.
  template <bool kCopy>
  __attribute__((noinline, cold)) static unsigned shortSum(char* to, const char* p, std::size_t n) {
    return kCopy ? Bytes::copyHexSum(to, p, n) : Bytes::hexSum(p, n);
  }

  /// hexSum(), and the characters copied to `to` as they are read when
  /// `kCopy`. Always inlined: the record loops keep its values in their
  /// registers, and a call costs them 4 % of their instructions.
  template <bool kCopy>
  __attribute__((always_inline)) static inline unsigned sum(char* to, const char* p,
                                                            std::size_t n) {
    if (__builtin_expect(n < 16, 0)) return shortSum<kCopy>(to, p, n);
    __m128i bad = _mm_setzero_si128(), nibbles = _mm_setzero_si128();
    const std::size_t whole = n & ~std::size_t{15};
    std::size_t i = 0;
    do {
      const __m128i c = load(p + i);
      if (kCopy) _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), c);
      take(c, bad, nibbles);
      i += 16;
    } while (i < whole);
    if (i < n) {
      if (kCopy) _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 16), load(p + n - 16));
      take(tail(p, n, i), bad, nibbles);
    }
    return finish(nibbles, bad);
  }

  __attribute__((always_inline)) static inline unsigned hexSum(const char* p, std::size_t n) {
    return sum<false>(nullptr, p, n);
  }

  __attribute__((always_inline)) static inline unsigned copyHexSum(char* to, const char* from,
                                                                   std::size_t n) {
    return sum<true>(to, from, n);
  }

  /// The bytes of `value` swapped, in the low four bytes: the order both
  /// functions below take them in, so that the compiler moves them once.
  static __m128i swapped(uint32_t value) {
    return _mm_cvtsi32_si128(static_cast<int>(__builtin_bswap32(value)));
  }

  /// One sum of absolute differences from zero.
  static unsigned byteSum(uint32_t value) {
    return static_cast<unsigned>(
               _mm_cvtsi128_si32(_mm_sad_epu8(swapped(value), _mm_setzero_si128()))) &
           0xFF;
  }

  /// The eight upper-case hex digits of `value`, most significant first, in
  /// the low eight bytes: each byte's two nibbles spread apart and turned
  /// into digits side by side.
  static __m128i hexDigitsOf(uint32_t value) {
    const __m128i bytes = swapped(value);
    const __m128i low = _mm_set1_epi8(0x0F);
    const __m128i nibbles =
        _mm_unpacklo_epi8(_mm_and_si128(_mm_srli_epi16(bytes, 4), low), _mm_and_si128(bytes, low));
    const __m128i letters =
        _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8('A' - '0' - 10));
    return _mm_add_epi8(nibbles, _mm_add_epi8(letters, _mm_set1_epi8('0')));
  }

  template <int N>
  static void writeHex(char* dst, uint32_t value) {
    if constexpr (N > 1) {
      char digits[16];
      _mm_storeu_si128(reinterpret_cast<__m128i*>(digits), hexDigitsOf(value));
      std::memcpy(dst, digits + 8 - 2 * N, 2 * N);
    } else {
      Bytes::writeHex<N>(dst, value);
    }
  }
};

}  // namespace scan
}  // namespace tarnwick
#endif
