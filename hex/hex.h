// Hexadecimal text: digit values, the address argument, and fixed-width
// upper-case output.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace tarnwick {

/// Marks a byte that is no hexadecimal digit in kHexDigitTable.
constexpr uint8_t kNotHex = 0xFF;

namespace detail {
constexpr std::array<uint8_t, 256> makeDigitTable() {
  std::array<uint8_t, 256> table{};
  for (std::size_t c = 0; c < table.size(); ++c) {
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
inline constexpr std::array<uint8_t, 256> kHexDigitTable = detail::makeDigitTable();

/// The byte that two hexadecimal digits spell, indexed by the two
/// characters read as one native 16-bit word: 0 to 0xFF, or kNotHexPair
/// when either is no digit. A constant of the program image, filled in
/// when it is compiled.
extern const std::array<uint16_t, 65536> kHexByteTable;
constexpr uint16_t kNotHexPair = 0xFFFF;

/// The byte that the two hex digits at `p` spell, or a value above 0xFF
/// when either is no digit.
inline unsigned hexByteValueAt(const char* p) {
  uint16_t pair;
  std::memcpy(&pair, p, 2);
  return kHexByteTable[pair];
}

/// Value of one hexadecimal digit in either case, or -1 for any other byte
/// (NUL and bytes of 128 and above included).
inline int hexDigitValue(unsigned char c) {
  const uint8_t v = kHexDigitTable[c];
  return v == kNotHex ? -1 : v;
}

/// Converts the address argument: "0x" or "0X" followed by hexadecimal
/// digits, nothing else. The bare prefix gives 0; leading zeros are free.
/// Nothing for a missing prefix, a character that is no digit, more than
/// eight significant digits, or 0xFFFFFFFF, which earlier releases used as
/// their word for a refused address and so refused too.
std::optional<uint32_t> parseHexAddress(const char* text);

/// Converts a distance, "[+|-]0xHEX": an optional sign (none is up), then
/// the address argument's rule for its size. Nothing where that refuses it.
std::optional<int64_t> parseHexOffset(const char* text);

/// "000102...FEFF": the two upper-case digits of every byte value.
inline constexpr char kHexPairs[] =
    "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"
    "202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F"
    "404142434445464748494A4B4C4D4E4F505152535455565758595A5B5C5D5E5F"
    "606162636465666768696A6B6C6D6E6F707172737475767778797A7B7C7D7E7F"
    "808182838485868788898A8B8C8D8E8F909192939495969798999A9B9C9D9E9F"
    "A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF"
    "C0C1C2C3C4C5C6C7C8C9CACBCCCDCECFD0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF"
    "E0E1E2E3E4E5E6E7E8E9EAEBECEDEEEFF0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF";

/// Writes the low `Bytes` bytes of `value` as 2 * `Bytes` upper-case
/// hexadecimal characters at `dst`, most significant first. No terminator.
template <int Bytes>
inline void writeHexUpper(char* dst, uint32_t value) {
  if constexpr (Bytes > 1) writeHexUpper<Bytes - 1>(dst, value >> 8);
  std::memcpy(dst + 2 * (Bytes - 1), kHexPairs + 2 * (value & 0xFF), 2);
}

}  // namespace tarnwick
