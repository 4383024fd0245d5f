#include "hex/hex.h"

namespace tarnwick {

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
