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
#pragma once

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

}  // namespace tarnwick
