// Holds parseHexAddress against a plain reading of the address syntax.
#include <cstdint>
#include <optional>
#include <string>

#include "hex/hex.h"

namespace {

// Needs the 0x or 0X prefix, then takes hex digits of either case; with no digits, as in "0x", the
// result is 0.
std::optional<uint32_t> referenceParse(const std::string& text) {
  if (text.size() < 2 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (std::size_t i = 2; i < text.size(); ++i) {
    const char c = text[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    value = value * 16 + static_cast<uint64_t>(d);
    // Checked after each digit, so the value never exceeds 0xFFFFFFFF * 16 + 15 and cannot wrap 64
    // bits, however many leading zeros there are.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  if (value == 0xFFFFFFFFu) return std::nullopt;  // refused, as it always was
  return static_cast<uint32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find('\0') != std::string::npos) return 0;  // arguments hold no NUL
  // Both must refuse the text or both give the same address; the trap ends the run as a crash.
  if (tarnwick::parseHexAddress(text.c_str()) != referenceParse(text)) __builtin_trap();
  return 0;
}
