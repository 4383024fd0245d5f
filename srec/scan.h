// Finding where tokens end: the hot loop of the pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnwick {

/// The six ASCII white-space bytes separate tokens; every other byte,
/// NUL and bytes of 128 and above included, belongs to one.
inline bool isSpace(char c) {
  return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t';
}

#if defined(__SSE2__)
/// 0xFF in each of the 16 bytes at `at` that is at most 0x20, which every
/// white-space byte is: min(b, 0x20) == b exactly then (unsigned).
inline __m128i lowBytes(const char* at) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  return _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x20)), bytes);
}
#endif

/// First white-space byte in [p, end), or end. The wide loops flag every
/// byte below 0x21 and check the first flagged one exactly; what they
/// leave, the byte loop finishes.
template <typename Char>
inline Char* findSpace(Char* p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 32) {
    const __m128i first = lowBytes(p), second = lowBytes(p + 16);
    if (_mm_movemask_epi8(_mm_or_si128(first, second)) == 0) {
      p += 32;
      continue;
    }
    const unsigned low = static_cast<unsigned>(_mm_movemask_epi8(first)) |
                         static_cast<unsigned>(_mm_movemask_epi8(second)) << 16;
    p += __builtin_ctz(low);
    if (isSpace(*p)) return p;
    ++p;
  }
#elif defined(__GNUC__) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    // The lowest flag is always a real one: borrows only run upward.
    const uint64_t low = (word - kOnes * 0x21) & ~word & (kOnes * 0x80);
    if (low == 0) {
      p += 8;
      continue;
    }
    p += __builtin_ctzll(low) / 8;
    if (isSpace(*p)) return p;
    ++p;
  }
#endif
  while (p < end && !isSpace(*p)) ++p;
  return p;
}

}  // namespace tarnwick
