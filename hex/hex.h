// Hexadecimal text: digit values, the address argument, and fixed-width
// upper-case output.
#pragma once

#include <array>
#include <cstdint>

namespace tarnwick {

/// What parseHexAddress returns for text it refuses. An argument that
/// spells out 0xFFFFFFFF gives the same word and is refused with it.
constexpr uint32_t kBadAddress = 0xFFFFFFFFu;

/// Marks a byte that is no hexadecimal digit in kHexDigitTable.
constexpr uint8_t kNotHex = 0xFF;

namespace detail {
constexpr std::array<uint8_t, 256> makeDigitTable() {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    if (c >= '0' && c <= '9') {
      table[c] = static_cast<uint8_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      table[c] = static_cast<uint8_t>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      table[c] = static_cast<uint8_t>(c - 'a' + 10);
    } else {
      table[c] = kNotHex;
    }
  }
  return table;
}
}  // namespace detail

/// Digit value of every byte: 0 to 15 for "0"-"9", "A"-"F" and "a"-"f",
/// kNotHex for everything else. The hot path reads this directly.
inline constexpr std::array<uint8_t, 256> kHexDigitTable =
    detail::makeDigitTable();

/// Value of one hexadecimal digit in either case, or -1 for any other byte
/// (NUL and bytes of 128 and above included).
inline int hexDigitValue(unsigned char c) {
  const uint8_t v = kHexDigitTable[c];
  return v == kNotHex ? -1 : v;
}

/// Converts the address argument: "0x" or "0X" followed by hexadecimal
/// digits, nothing else. The bare prefix gives 0; leading zeros are free.
/// Returns kBadAddress for a missing prefix, a character that is no digit,
/// or more than eight significant digits.
uint32_t parseHexAddress(const char* text);

/// Writes the low 4 * `digits` bits of `value` as `digits` upper-case
/// hexadecimal characters at `dst`, most significant first. No terminator.
inline void writeHexUpper(char* dst, uint32_t value, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (int i = digits - 1; i >= 0; --i) {
    dst[i] = kDigits[value & 0xF];
    value >>= 4;
  }
}

}  // namespace tarnwick
