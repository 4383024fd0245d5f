#include "hex/hex.h"

namespace tarnwick {

namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool kBigEndian = true;
#else
constexpr bool kBigEndian = false;
#endif

constexpr std::array<uint16_t, 65536> makeByteTable() {
  std::array<uint16_t, 65536> table{};
  for (unsigned pair = 0; pair < 65536; ++pair) {
    // The first character in memory is the low byte of a little-endian word.
    const unsigned first = kBigEndian ? pair >> 8 : pair & 0xFF;
    const unsigned second = kBigEndian ? pair & 0xFF : pair >> 8;
    const uint8_t high = kHexDigitTable[first], low = kHexDigitTable[second];
    table[pair] = high == kNotHex || low == kNotHex ? kNotHexPair
                                                    : static_cast<uint16_t>(high << 4 | low);
  }
  return table;
}

}  // namespace

extern const std::array<uint16_t, 65536> kHexByteTable = makeByteTable();

uint32_t parseHexAddress(const char* text) {
  if (text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return kBadAddress;
  uint32_t value = 0;
  int significant = 0;
  for (const char* p = text + 2; *p != '\0'; ++p) {
    const int digit = hexDigitValue(static_cast<unsigned char>(*p));
    if (digit < 0) return kBadAddress;
    if (significant > 0 || digit != 0) ++significant;
    if (significant > 8) return kBadAddress;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return value;
}

}  // namespace tarnwick
