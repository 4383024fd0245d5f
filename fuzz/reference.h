// A plain, byte-at-a-time model of what a relocation pass must produce,
// written apart from the real one so that the fuzzer can hold the two
// against each other.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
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

/// The tokens of `input` up to its end or its first Ctrl-Z, after a UTF-8
/// byte order mark at its start. A line ends at CR LF, LF or a CR alone.
inline std::vector<Token> tokens(const std::string& input) {
  std::vector<Token> out;
  uint64_t line = 1;
  std::size_t i = input.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  const std::size_t end = std::min(input.find('\x1A'), input.size());
  while (i < end) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (isSpace(c)) {
      if (c == '\n' || (c == '\r' && (i + 1 == end || input[i + 1] != '\n'))) ++line;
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

/// Address bytes of a record of type `type`.
inline int addressBytes(char type) {
  if (type == '2' || type == '6' || type == '8') return 3;
  if (type == '3' || type == '7') return 4;
  return 2;
}

/// True for the types the pass writes: S0-S3 and S7-S9.
inline bool isWritten(char type) {
  return (type >= '0' && type <= '3') || (type >= '7' && type <= '9');
}

/// True for a token that is a record whose type character is no digit:
/// ten characters or more, all hex digits after that character.
inline bool hasBrokenType(const std::string& t) {
  if (t.size() < 10 || (t[1] >= '0' && t[1] <= '9')) return false;
  for (std::size_t i = 2; i < t.size(); ++i) {
    if (digit(static_cast<unsigned char>(t[i])) < 0) return false;
  }
  return true;
}

/// A record as the model reads it.
struct Record {
  enum Verdict { ok, malformed, wrongChecksum } verdict = ok;
  int width = 0;  // address bytes
  int count = 0;
  uint32_t address = 0;
  int checksum = 0;
  std::string data;  // the characters between address and checksum
};

/// Reads the token `t` (at least two characters, of a type that is
/// written): after the type only hex digits, two for each byte the count
/// gives, a count that holds the address and the checksum, and a checksum
/// that is the complement of the low byte of the sum of the others.
inline Record readRecord(const std::string& t) {
  Record r;
  r.width = addressBytes(t[1]);
  if (t.size() < 4 || t.size() % 2 != 0) {
    r.verdict = Record::malformed;
    return r;
  }
  unsigned sum = 0;
  for (std::size_t i = 2; i < t.size(); i += 2) {
    const int b = byteAt(t, i);
    if (b < 0) {
      r.verdict = Record::malformed;
      return r;
    }
    sum += static_cast<unsigned>(b);
  }
  r.count = byteAt(t, 2);
  if (t.size() != 4 + 2 * static_cast<std::size_t>(r.count) || r.count < r.width + 1) {
    r.verdict = Record::malformed;
    return r;
  }
  for (int i = 0; i < r.width; ++i) {
    r.address =
        r.address << 8 | static_cast<uint32_t>(byteAt(t, 4 + 2 * static_cast<std::size_t>(i)));
  }
  const std::size_t head = 4 + 2 * static_cast<std::size_t>(r.width);
  r.data = t.substr(head, t.size() - head - 2);
  r.checksum = byteAt(t, t.size() - 2);
  if ((sum & 0xFF) != 0xFF) r.verdict = Record::wrongChecksum;
  return r;
}

/// The sum of the `width` low bytes of `value`.
inline unsigned lowByteSum(uint32_t value, int width) {
  unsigned sum = 0;
  for (int i = 0; i < width; ++i) sum += value >> (8 * i) & 0xFF;
  return sum;
}

/// `value` as `digits` upper-case hex digits.
inline std::string upperHex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, static_cast<unsigned>(value));
  return text;
}

/// The move a pass fixes at its first data record.
struct Offset {
  bool set = false;
  int64_t value = 0;  ///< the target less the first data record's address
};

/// What a pass must make of one data token.
struct DataOutcome {
  enum Kind { written, malformed, wrongChecksum, pastTop, belowZero } kind = written;
  /// written: the record, without its line end; or the records it was
  /// split into, when its widened form needs a count above 0xFF
  std::vector<std::string> lines;
  uint32_t sAddr = 0;  ///< its new address
  int width = 0;       ///< written: its address bytes
};

/// A record of `width` address bytes at `address` with the data `data` (hex
/// digits as they stand), its type digit `type`, a count written anew and
/// a checksum that matches.
inline std::string freshRecord(char mark, char type, int width, uint32_t address,
                               const std::string& data) {
  const auto count = static_cast<unsigned>(width + 1) + static_cast<unsigned>(data.size() / 2);
  unsigned sum = count + lowByteSum(address, width);
  for (std::size_t i = 0; i < data.size(); i += 2) sum += static_cast<unsigned>(byteAt(data, i));
  return std::string(1, mark) + type + upperHex(count, 2) + upperHex(address, 2 * width) + data +
         upperHex(~sum & 0xFF, 2);
}

/// The model of relocating the data token `t` (type '1' to '3') for a pass
/// to `target`: its new address is the old one plus the common offset, and
/// it must start and end inside the 32-bit space; its type the narrowest
/// that holds that address (never narrower than it was), its count grown by
/// the address bytes gained, mark and data kept, and its checksum off by as
/// much as before.
inline DataOutcome relocateData(const std::string& t, uint32_t target, Offset& offset,
                                int minWidth = 2) {
  DataOutcome outcome;
  const Record in = readRecord(t);
  if (in.verdict != Record::ok) {
    outcome.kind =
        in.verdict == Record::malformed ? DataOutcome::malformed : DataOutcome::wrongChecksum;
    return outcome;
  }
  if (!offset.set) offset = {true, int64_t{target} - int64_t{in.address}};
  const int64_t start = int64_t{in.address} + offset.value;
  const auto sAddr = static_cast<uint32_t>(start);
  outcome.sAddr = sAddr;
  // It starts at 0 or above, at 0xFFFFFFFF or below, and its data may end
  // at 0xFFFFFFFF, not past it; checked before widening.
  if (start < 0) {
    outcome.kind = DataOutcome::belowZero;
    return outcome;
  }
  if (start > 0xFFFFFFFF || start + (in.count - in.width - 1) > (int64_t{1} << 32)) {
    outcome.kind = DataOutcome::pastTop;
    return outcome;
  }
  int width = std::max(in.width, minWidth);
  if (sAddr > 0xFFFFFF) {
    width = 4;
  } else if (sAddr > 0xFFFF) {
    width = std::max(width, 3);
  }
  outcome.width = width;
  const int added = width - in.width;
  if (in.count + added > 0xFF) {
    // Records of the new width that follow each other, as full as can be.
    const std::size_t most = 2 * static_cast<std::size_t>(0xFF - width - 1);
    uint32_t at = sAddr;
    for (std::size_t i = 0; i < in.data.size(); i += most) {
      const std::string piece = in.data.substr(i, most);
      outcome.lines.push_back(
          freshRecord(t[0], static_cast<char>('0' + width - 1), width, at, piece));
      at += static_cast<uint32_t>(piece.size() / 2);
    }
    return outcome;
  }
  outcome.lines.emplace_back();
  std::string& line = outcome.lines.back();
  line = t.substr(0, 1);
  line += added == 0 ? t.substr(1, 3)
                     : std::string(1, static_cast<char>('0' + width - 1)) +
                           upperHex(static_cast<uint32_t>(in.count + added), 2);
  line += upperHex(sAddr, 2 * width);
  line += in.data;
  const unsigned grown =
      lowByteSum(sAddr, width) - lowByteSum(in.address, in.width) + static_cast<unsigned>(added);
  line += upperHex((static_cast<unsigned>(in.checksum) - grown) & 0xFF, 2);
  return outcome;
}

/// What a pass must make of a termination token written anew.
struct TerminationOutcome {
  enum Kind { written, malformed, wrongChecksum, pastTop, belowZero } kind = written;
  std::string line;
};

/// The model of a termination token `t` (S7, S8, S9) written anew: its
/// start moved by the offset once there is one, when `moveStart`, never
/// below 0 or past 0xFFFFFFFF; its type the partner of the widest data
/// record written so far (`widest` address bytes, 0 for none) or of
/// `minWidth`, wider when its start needs it; its other bytes kept, and a
/// checksum that matches.
inline TerminationOutcome relocateTermination(const std::string& t, const Offset& offset,
                                              bool moveStart, int widest, int minWidth) {
  TerminationOutcome outcome;
  const Record in = readRecord(t);
  if (in.verdict != Record::ok) {
    outcome.kind = in.verdict == Record::malformed ? TerminationOutcome::malformed
                                                   : TerminationOutcome::wrongChecksum;
    return outcome;
  }
  int64_t start = in.address;
  if (moveStart && offset.set) start += offset.value;
  if (start < 0) {
    outcome.kind = TerminationOutcome::belowZero;
    return outcome;
  }
  if (start > 0xFFFFFFFF) {
    outcome.kind = TerminationOutcome::pastTop;
    return outcome;
  }
  int width = std::max(widest, minWidth);
  if (start > 0xFFFFFF) {
    width = 4;
  } else if (start > 0xFFFF) {
    width = std::max(width, 3);
  }
  if (in.count + width - in.width > 0xFF) {
    outcome.kind = TerminationOutcome::malformed;
    return outcome;
  }
  outcome.line = freshRecord(t[0], static_cast<char>('0' + 11 - width), width,
                             static_cast<uint32_t>(start), in.data);
  return outcome;
}

}  // namespace reference
