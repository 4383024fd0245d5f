// Finding where tokens end, and checking that a predicted one holds no
// white space: the hot loops of the pass.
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

/// Like a text-mode read, the input ends at its first Ctrl-Z byte.
constexpr char kCtrlZ = 0x1A;

/// A byte that ends a token: white space, or the Ctrl-Z that ends the
/// input. Every such byte is at most 0x20, which the wide checks below
/// look for.
inline bool endsToken(char c) { return isSpace(c) || c == kCtrlZ; }

#if defined(__SSE2__)
/// 0xFF in each byte of `bytes` that is at most 0x20: min(b, 0x20) == b
/// exactly then (unsigned).
inline __m128i lowMask(__m128i bytes) {
  return _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x20)), bytes);
}

/// lowMask() of the 16 bytes at `at`.
inline __m128i lowBytes(const char* at) {
  return lowMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
}
#else
constexpr uint64_t kOnes = 0x0101010101010101ull;

/// A top bit for a byte of the eight at `at` below 0x21: (word - 0x21..) &
/// ~word sets it for each; one above may be a borrow, but never without a
/// real one below it, so the lowest flag is always a real one.
inline uint64_t lowFlags(const char* at) {
  uint64_t word;
  std::memcpy(&word, at, 8);
  return (word - kOnes * 0x21) & ~word & (kOnes * 0x80);
}
#endif

/// First byte in [p, end) that ends a token, or end. The wide loops flag
/// every byte below 0x21 and check the first flagged one exactly; what they
/// leave, the byte loop finishes.
template <typename Char>
inline Char* findTokenEnd(Char* p, const char* end) {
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
    if (endsToken(*p)) return p;
    ++p;
  }
#elif defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  while (end - p >= 8) {
    const uint64_t low = lowFlags(p);
    if (low == 0) {
      p += 8;
      continue;
    }
    p += __builtin_ctzll(low) / 8;
    if (endsToken(*p)) return p;
    ++p;
  }
#endif
  while (p < end && !endsToken(*p)) ++p;
  return p;
}

/// Shortest span hasLowByte() and copyUnlessLow() take.
constexpr std::size_t kMinLowByteSpan = 16;

#if defined(__SSE2__)
/// Folds the bytes at `at` into `least`, their running minimum.
inline __m128i leastOf(__m128i least, const char* at) {
  return _mm_min_epu8(least, _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
}

/// True when a byte of `least` is at most 0x20.
inline bool anyLow(__m128i least) { return _mm_movemask_epi8(lowMask(least)) != 0; }
#endif

/// True when one of the `size` bytes at `p` (at least kMinLowByteSpan) is at
/// most 0x20: white space, a Ctrl-Z, or another control character. Reads the
/// span in a few wide loads, the last one ending at its end.
inline bool hasLowByte(const char* p, std::size_t size) {
#if defined(__SSE2__)
  __m128i least = leastOf(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), p + size - 16);
  std::size_t i = 16;
  for (; i + 32 < size; i += 32) least = leastOf(leastOf(least, p + i), p + i + 16);
  if (i + 16 < size) least = leastOf(least, p + i);
  return anyLow(least);
#else
  uint64_t flags = lowFlags(p + size - 8);
  for (std::size_t i = 0; i + 8 < size; i += 8) flags |= lowFlags(p + i);
  return flags != 0;
#endif
}

/// Copies the `size` bytes at `from` (at least kMinLowByteSpan) to `to`,
/// neither side touched outside them, and says whether one of them is at
/// most 0x20, as hasLowByte() does: one reading for both.
inline bool copyUnlessLow(char* to, const char* from, std::size_t size) {
#if defined(__SSE2__)
  const auto copy = [&](std::size_t at) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), bytes);
    return bytes;
  };
  const auto move = [&](std::size_t at, __m128i least) { return _mm_min_epu8(least, copy(at)); };
  __m128i least = copy(size - 16);
  std::size_t i = 0;
  for (; i + 32 < size; i += 32) least = move(i + 16, move(i, least));
  if (i + 16 < size) least = move(i, least);
  return anyLow(least);
#else
  std::memcpy(to, from, size);
  return hasLowByte(from, size);
#endif
}

}  // namespace tarnwick
