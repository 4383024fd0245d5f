// The scans a byte at a time: the model the wide variants are held to, and
// what they use for spans too short for a wide load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hex/hex.h"
#include "srec/scan/common.h"

namespace tarnwick {
namespace scan {

struct Bytes {
  static std::size_t tokenLength(const char* p, const char* end) {
    const char* const start = p;
    while (p < end && !endsToken(*p)) ++p;
    return static_cast<std::size_t>(p - start);
  }

  static unsigned hexSum(const char* p, std::size_t n) {
    unsigned sum = 0, bad = 0;
    for (std::size_t i = 0; i < n; i += 2) {
      const unsigned byte = hexByteValueAt(p + i);
      bad |= byte;
      sum += byte;
    }
    return (sum & 0xFF) | (bad > 0xFF ? 0x10000u : 0u);
  }

  static unsigned copyHexSum(char* to, const char* from, std::size_t n) {
    std::memcpy(to, from, n);
    return hexSum(from, n);
  }

  static unsigned byteSum(uint32_t value) {
    return (value + (value >> 8) + (value >> 16) + (value >> 24)) & 0xFF;
  }

  template <int N>
  static void writeHex(char* dst, uint32_t value) {
    writeHexUpper<N>(dst, value);
  }
};

}  // namespace scan
}  // namespace tarnwick
