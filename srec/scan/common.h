// What every scan variant shares: which bytes end a token, and the
// interface each variant offers.
//
// A scan variant is a struct with two static functions, neither of which
// reads outside the span it is given:
//
//   std::size_t tokenLength(const char* p, const char* end)
//     How many bytes from `p` come before the first one that ends a token
//     (endsToken()); end - p when none does.
//
//   unsigned hexSum(const char* p, std::size_t n)
//     For `n` characters (an even number) that should be hex digits, read
//     as n / 2 bytes of two digits each: the low byte of their sum when all
//     are hex digits in either case, else 0x10000 or more (so that a sum of
//     a few such values still shows it).
//
//   unsigned copyHexSum(char* to, const char* from, std::size_t n)
//     hexSum() of the `n` characters at `from`, copied to `to` (a span that
//     does not overlap them) as they are read.
//
//   unsigned byteSum(uint32_t value)
//     The low byte of the sum of the four bytes of `value`.
//
//   template <int N> void writeHex(char* dst, uint32_t value)
//     The low N bytes of `value` (N from 1 to 4) as 2 * N upper-case hex
//     digits at `dst`, most significant first, with no terminator.
//
// isScanVariant<V>() holds a variant to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace tarnwick {

/// The six ASCII white-space bytes separate tokens; every other byte,
/// NUL and bytes of 128 and above included, belongs to one.
inline bool isSpace(char c) {
  return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t';
}

/// Like a text-mode read, the input ends at its first Ctrl-Z byte.
constexpr char kCtrlZ = 0x1A;

/// A byte that ends a token: white space, or the Ctrl-Z that ends the
/// input. Every such byte is at most 0x20, which the wide scans look for
/// before they look closer.
inline bool endsToken(char c) { return isSpace(c) || c == kCtrlZ; }

namespace scan {

/// True when `V` has every function of a scan variant, as above.
template <typename V>
constexpr bool isScanVariant() {
  char* const to = nullptr;
  const char* const from = nullptr;
  return std::is_same_v<decltype(V::tokenLength(from, from)), std::size_t> &&
         std::is_same_v<decltype(V::hexSum(from, std::size_t{})), unsigned> &&
         std::is_same_v<decltype(V::copyHexSum(to, from, std::size_t{})), unsigned> &&
         std::is_same_v<decltype(V::byteSum(uint32_t{})), unsigned> &&
         std::is_same_v<decltype(V::template writeHex<1>(to, uint32_t{})), void> &&
         std::is_same_v<decltype(V::template writeHex<4>(to, uint32_t{})), void>;
}

}  // namespace scan

}  // namespace tarnwick
