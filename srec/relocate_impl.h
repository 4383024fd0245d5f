// The parts of relocating a data record that the pass inlines into its hot
// loop, and the pieces it uses for records too long for its buffer. Private
// to srec/: only srec/pass.cc and srec/relocate.cc include this.
#pragma once

#include <cassert>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

#include "hex/hex.h"
#include "srec/io.h"
#include "srec/relocate.h"

namespace tarnwick {
namespace detail {

/// Address bytes (N) of a data record whose type digit is `type`: 2 for
/// '1', 3 for '2', 4 for '3'.
inline int addressWidth(char type) { return type - '0' + 1; }

/// Characters before the data of a record with `width` address bytes.
constexpr std::size_t headLength(int width) { return 4 + 2 * static_cast<std::size_t>(width); }

/// Calls `f` with the address width of a data record whose type digit is
/// `type` as a compile-time constant (std::integral_constant<int, N>), so
/// that each width gets code of its own. The hot path has the type digit
/// at hand, so this is the one switch.
template <typename F>
inline decltype(auto) withTypeWidth(char type, F&& f) {
  assert(type >= '1' && type <= '3');
  switch (type) {
    case '1': return f(std::integral_constant<int, 2>{});
    case '2': return f(std::integral_constant<int, 3>{});
    default: return f(std::integral_constant<int, 4>{});
  }
}

/// The same for a width of 2, 3 or 4 address bytes.
template <typename F>
inline decltype(auto) withWidth(int width, F&& f) {
  return withTypeWidth(static_cast<char>('0' + width - 1), std::forward<F>(f));
}

/// How a data record is written at its new address, worked out from its
/// head (record mark, type, count, address): everything but its data and
/// checksum.
struct RecordHead {
  int width = 0;             ///< address bytes in the input (N: 2, 3 or 4)
  int outWidth = 0;          ///< address bytes written; wider when it overflows
  unsigned count = 0;        ///< byte count as read
  uint32_t sAddr = 0;        ///< new address
  uint8_t checksumDrop = 0;  ///< subtracted from the old checksum
};

/// The data bytes a count announces for `width` address bytes; negative
/// when the count is too small to hold the address and checksum.
inline int32_t dataLength(unsigned count, int width) {
  return static_cast<int32_t>(count) - (width + 1);
}

/// True when `dataLen` bytes from `sAddr` would run past address
/// 0xFFFFFFFF. A record moved wholly past the top wraps to the bottom, as
/// addresses do; one that would straddle it has no address to be written at.
inline bool runsPastTop(uint32_t sAddr, int32_t dataLen) {
  return uint64_t{sAddr} + static_cast<uint64_t>(dataLen) > (uint64_t{1} << 32);
}

/// Low byte of the sum of the four bytes of `value`. An address that fits
/// N bytes has zeros above them, so this is the sum of its N low bytes.
inline unsigned byteSum(uint32_t value) {
  return (value + (value >> 8) + (value >> 16) + (value >> 24)) & 0xFF;
}

/// Combines the 2 * N hex digits at `p`. A pair with a character that is no
/// digit leaves bits above the low eight in `bad`.
template <int N>
inline uint32_t readAddress(const char* p, unsigned& bad) {
  uint32_t address = 0;
  for (int i = 0; i < N; ++i) {
    const unsigned byte = hexByteValueAt(p + 2 * i);
    bad |= byte;
    address = address << 8 | byte;
  }
  return address;
}

/// The new address of a data record at `address`; the first one fixes the
/// run's offset.
inline uint32_t moveAddress(RelocationRun& run, uint32_t address) {
  if (!run.offsetSet) {
    run.offset = run.targetAddr - address;
    run.offsetSet = true;
  }
  return address + run.offset;
}

/// Works out how a record of `width` address bytes, read with `count` and
/// `address`, is written at `sAddr`: the width it needs, its checksum
/// change. Fails when the count would pass 0xFF; `record->sAddr` is set
/// either way.
RecordStatus planRecord(int width, unsigned count, uint32_t address, uint32_t sAddr,
                        RecordHead* record);

/// Writes a planned record from its whole token into `out`: head, data and
/// the adjusted `checksum`, then the line end. One for each line end, so
/// that it is a constant (relocate.cc has both).
template <LineEnd kEnd>
void writeRecord(const RecordHead& record, std::string_view token, unsigned checksum,
                 OutputBuffer& out);

/// Takes apart the head of a data token (`head`, exactly headLength()
/// characters), fixes the run's offset if this is the first data record,
/// and plans the record as planRecord() does.
RecordStatus readRecordHead(RelocationRun& run, std::string_view head, RecordHead* record);

/// Writes the rewritten head: record mark and, unless the record widens,
/// type and count as they were read; then the new address in upper case.
void writeRecordHead(const RecordHead& record, std::string_view head, OutputBuffer& out);

/// Writes the adjusted checksum, taken from the two hex digits at `digits`
/// (already checked), and the line end.
template <LineEnd kEnd>
void writeRecordChecksum(const RecordHead& record, const char* digits, OutputBuffer& out);

/// The common case, kept short and inline: an S(N-1) record whose new
/// address fits its field comes out as long as it went in, so only its
/// address and checksum change, in place.
template <LineEnd kEnd, int N>
inline RelocatedRecord relocateAs(RelocationRun& run, char* token, std::size_t size,
                                  OutputBuffer& out) {
  constexpr std::size_t kHeadLength = headLength(N);
  constexpr auto kMaxAddress = static_cast<uint32_t>((uint64_t{1} << (8 * N)) - 1);
  if (size < kHeadLength) return {RecordStatus::malformed, false, 0, 0};
  const unsigned count = hexByteValueAt(token + 2);
  const unsigned checksum = hexByteValueAt(token + size - 2);
  unsigned bad = count | checksum;
  const uint32_t address = readAddress<N>(token + 4, bad);
  const int32_t dataLen = dataLength(count, N);
  if (bad > 0xFF || dataLen < 0) return {RecordStatus::malformed, false, 0, 0};

  const uint32_t sAddr = moveAddress(run, address);
  if (runsPastTop(sAddr, dataLen)) return {RecordStatus::runsPastTop, false, sAddr, dataLen};
  // A token shorter than a whole record reads its checksum from its
  // address, so it cannot be rewritten where it stands.
  if (sAddr > kMaxAddress || size < kHeadLength + 2) {
    RecordHead record;
    const RecordStatus status = planRecord(N, count, address, sAddr, &record);
    if (status == RecordStatus::ok) {
      writeRecord<kEnd>(record, std::string_view(token, size), checksum, out);
    }
    return {status, false, sAddr, dataLen};
  }
  writeHexUpper<N>(token + 4, sAddr);
  writeHexUpper<1>(token + size - 2, checksum - (byteSum(sAddr) - byteSum(address)));
  return {RecordStatus::ok, true, sAddr, dataLen};
}

/// relocateRecord(), inline for the pass.
template <LineEnd kEnd>
inline RelocatedRecord relocateInline(RelocationRun& run, char* token, std::size_t size,
                                      OutputBuffer& out) {
  assert(size >= 2);
  return withTypeWidth(token[1], [&](auto width) {
    return relocateAs<kEnd, decltype(width)::value>(run, token, size, out);
  });
}

}  // namespace detail
}  // namespace tarnwick
