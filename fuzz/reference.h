// A plain, byte-at-a-time model of what a relocation pass must produce,
// written apart from the real one so that the fuzzer can hold the two
// against each other.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace reference {

inline bool isSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline int digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

/// The byte spelt by the two characters at `at`, or -1.
inline int byteAt(const std::string& s, std::size_t at) {
  const int h = digit(static_cast<unsigned char>(s[at]));
  const int l = digit(static_cast<unsigned char>(s[at + 1]));
  return h < 0 || l < 0 ? -1 : h * 16 + l;
}

struct Token {
  std::string text;
  uint64_t line;  // of its first character, from 1
};

/// The tokens of `input` up to its end or its first Ctrl-Z.
inline std::vector<Token> tokens(const std::string& input) {
  std::vector<Token> out;
  uint64_t line = 1;
  std::size_t i = 0;
  const std::size_t end = std::min(input.find('\x1A'), input.size());
  while (i < end) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (isSpace(c)) {
      if (c == '\n') ++line;
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < end && !isSpace(static_cast<unsigned char>(input[j]))) ++j;
    out.push_back({input.substr(i, j - i), line});
    i = j;
  }
  return out;
}

/// A data record as the model reads it.
struct DataRecord {
  bool malformed = false;
  int width = 0;  // address bytes
  int count = 0;
  uint32_t address = 0;
  int checksum = 0;
  std::string data;  // the characters between address and checksum
};

inline DataRecord readData(const std::string& t) {
  DataRecord r;
  r.width = t[1] - '0' + 1;
  const std::size_t head = 4 + 2 * static_cast<std::size_t>(r.width);
  if (t.size() < head) {
    r.malformed = true;
    return r;
  }
  r.count = byteAt(t, 2);
  r.checksum = byteAt(t, t.size() - 2);
  bool bad = r.count < 0 || r.checksum < 0;
  for (int i = 0; i < r.width; ++i) {
    const int b = byteAt(t, 4 + 2 * static_cast<std::size_t>(i));
    bad |= b < 0;
    r.address = r.address << 8 | static_cast<uint32_t>(b & 0xFF);
  }
  r.malformed = bad;
  if (t.size() > head + 2) r.data = t.substr(head, t.size() - head - 2);
  return r;
}

/// How far a record's checksum is from the one its bytes call for, when
/// all of its data characters are hex pairs; -1 when they are not.
inline int checksumError(int count, uint32_t address, int width, const std::string& data,
                         int checksum) {
  if (data.size() % 2 != 0) return -1;
  unsigned sum = static_cast<unsigned>(count);
  for (int i = 0; i < width; ++i) sum += address >> (8 * i) & 0xFF;
  for (std::size_t i = 0; i < data.size(); i += 2) {
    const int b = byteAt(data, i);
    if (b < 0) return -1;
    sum += static_cast<unsigned>(b);
  }
  return (checksum - static_cast<int>(~sum & 0xFF)) & 0xFF;
}

}  // namespace reference
