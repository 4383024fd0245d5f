// Records made whole for the tests: count and checksum worked out, so that
// a table names only what it is about.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace records {

/// Address bytes of a record of `type` ('0' to '9').
inline int addressBytes(char type) {
  switch (type) {
    case '2':
    case '6':
    case '8':
      return 3;
    case '3':
    case '7':
      return 4;
    default:
      return 2;
  }
}

/// The record of `type` at `address` holding `data` (hex digits, either
/// case, kept as they are): "S", the type, the count, the address in upper
/// case, the data and a checksum that matches.
inline std::string record(char type, uint32_t address, const std::string& data = "") {
  const int width = addressBytes(type);
  const auto count = static_cast<unsigned>(width + 1) + static_cast<unsigned>(data.size() / 2);
  unsigned sum = count;
  for (int i = 0; i < width; ++i) sum += address >> (8 * i) & 0xFF;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    sum += static_cast<unsigned>(std::stoul(data.substr(i, 2), nullptr, 16));
  }
  char head[32], checksum[4];
  std::snprintf(head, sizeof head, "S%c%02X%0*X", type, count, 2 * width,
                static_cast<unsigned>(address));
  std::snprintf(checksum, sizeof checksum, "%02X", ~sum & 0xFF);
  return head + data + checksum;
}

/// `n` bytes of data counting up from `first`, as hex digits.
inline std::string bytes(int n, unsigned first = 0) {
  std::string text;
  char pair[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(pair, sizeof pair, "%02X", (first + static_cast<unsigned>(i)) & 0xFF);
    text += pair;
  }
  return text;
}

}  // namespace records
