#include "hex/hex.h"

namespace tarnwick {

namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool kBigEndian = true;
#else
constexpr bool kBigEndian = false;
#endif

// The index of the characters `first` then `second` read as one native word.
constexpr std::size_t pairIndex(unsigned char first, unsigned char second) {
  return kBigEndian ? std::size_t{first} << 8 | second : std::size_t{second} << 8 | first;
}

// Cheap enough for every compiler's limit on constant evaluation: one pass
// to mark everything as no pair, then only the 22 x 22 pairs of digits.
constexpr std::array<uint16_t, 65536> makeByteTable() {
  std::array<uint16_t, 65536> table{};
  for (uint16_t& entry : table) entry = kNotHexPair;
  constexpr char kDigits[] = "0123456789ABCDEFabcdef";
  for (const char first : kDigits) {
    for (const char second : kDigits) {
      if (first == '\0' || second == '\0') continue;
      const auto high = static_cast<unsigned char>(first), low = static_cast<unsigned char>(second);
      table[pairIndex(high, low)] =
          static_cast<uint16_t>(kHexDigitTable[high] << 4 | kHexDigitTable[low]);
    }
  }
  return table;
}

}  // namespace

// constexpr: the build fails if the table cannot be computed at compile
// time, rather than leaving it to be filled at start-up in writable memory.
extern constexpr std::array<uint16_t, 65536> kHexByteTable = makeByteTable();
static_assert(kHexByteTable[pairIndex('A', '5')] == 0xA5 &&
                  kHexByteTable[pairIndex('f', '0')] == 0xF0 &&
                  kHexByteTable[pairIndex('0', 'g')] == kNotHexPair,
              "the hex pair table is a compile-time constant");

std::optional<uint32_t> parseHexAddress(const char* text) {
  if (text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
  uint32_t value = 0;
  int significant = 0;
  for (const char* p = text + 2; *p != '\0'; ++p) {
    const int digit = hexDigitValue(static_cast<unsigned char>(*p));
    if (digit < 0) return std::nullopt;
    if (significant > 0 || digit != 0) ++significant;
    if (significant > 8) return std::nullopt;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  if (value == 0xFFFFFFFFu) return std::nullopt;
  return value;
}

std::optional<int64_t> parseHexOffset(const char* text) {
  const bool down = *text == '-';
  if (*text == '+' || *text == '-') ++text;
  const std::optional<uint32_t> size = parseHexAddress(text);
  if (!size) return std::nullopt;
  return down ? -int64_t{*size} : int64_t{*size};
}

}  // namespace tarnwick
