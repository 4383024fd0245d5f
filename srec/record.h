// One data record (S1, S2, S3) at its new address: reading its head,
// working out how it is written, and writing it. Private to srec/: the pass
// inlines the short common case into its loops.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

#include "hex/hex.h"
#include "srec/io.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnwick {
namespace detail {

/// The state one pass carries from record to record.
struct RelocationRun {
  uint32_t targetAddr = 0;  ///< where the first data record goes
  uint32_t offset = 0;      ///< added to every data address, modulo 2^32
  bool offsetSet = false;   ///< set by the first data record, then fixed
};

/// How rewriting a data record went.
enum class RecordStatus {
  ok,
  malformed,       ///< too short, a count too small for its address and
                   ///< checksum, or no hex digit at a count, address or
                   ///< checksum position
  addressTooWide,  ///< the new address needs a count above 0xFF
  runsPastTop,     ///< its data would run past address 0xFFFFFFFF
};

/// What became of one data record.
struct RelocatedRecord {
  RecordStatus status = RecordStatus::ok;
  bool inPlace = false;  ///< rewritten inside its token, which keeps its length
  uint32_t sAddr = 0;    ///< its new address, also when it does not fit
  int32_t dataLen = 0;   ///< the data bytes its count announces: count - (N + 1)
};

/// Address bytes (N) of a data record whose type digit is `type`: 2 for
/// '1', 3 for '2', 4 for '3'.
constexpr int addressWidth(char type) { return type - '0' + 1; }

/// The type digit of a data record with `width` address bytes.
constexpr char typeDigit(int width) { return static_cast<char>('0' + width - 1); }

/// Characters before the data of a record with `width` address bytes.
constexpr std::size_t headLength(int width) { return 4 + 2 * static_cast<std::size_t>(width); }

/// Calls `f` with the address width of a data record whose type digit is
/// `type` as a compile-time constant (std::integral_constant<int, N>), so
/// that each width gets code of its own.
template <typename F>
inline decltype(auto) withTypeWidth(char type, F&& f) {
  assert(type >= '1' && type <= '3');
  switch (type) {
    case '1':
      return f(std::integral_constant<int, 2>{});
    case '2':
      return f(std::integral_constant<int, 3>{});
    default:
      return f(std::integral_constant<int, 4>{});
  }
}

/// The same for a width of 2, 3 or 4 address bytes.
template <typename F>
inline decltype(auto) withWidth(int width, F&& f) {
  return withTypeWidth(typeDigit(width), std::forward<F>(f));
}

/// The data bytes a count announces for `width` address bytes; negative
/// when the count is too small to hold the address and checksum.
constexpr int32_t dataLength(unsigned count, int width) {
  return static_cast<int32_t>(count) - (width + 1);
}

/// True when `dataLen` bytes from `sAddr` would run past address
/// 0xFFFFFFFF. A record moved wholly past the top wraps to the bottom, as
/// addresses do; one that would straddle it has no address to be written at.
constexpr bool runsPastTop(uint32_t sAddr, int32_t dataLen) {
  return uint64_t{sAddr} + static_cast<uint64_t>(dataLen) > (uint64_t{1} << 32);
}

/// Low byte of the sum of the four bytes of `value`. An address that fits
/// N bytes has zeros above them, so this is the sum of its N low bytes.
inline unsigned byteSum(uint32_t value) {
#if defined(__SSE2__)
  // One sum of absolute differences from zero. The bytes go in swapped, as
  // writeHexUpper() puts them, so that the compiler moves them only once.
  const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(__builtin_bswap32(value)));
  return static_cast<unsigned>(_mm_cvtsi128_si32(_mm_sad_epu8(bytes, _mm_setzero_si128()))) & 0xFF;
#else
  return (value + (value >> 8) + (value >> 16) + (value >> 24)) & 0xFF;
#endif
}

/// Address bytes a record of `width` needs at `sAddr`: its own, or S2's or
/// S3's when the address does not fit them.
constexpr int outWidthAt(int width, uint32_t sAddr) {
  if (sAddr > 0xFFFFFF) return 4;
  if (sAddr > 0xFFFF && width < 3) return 3;
  return width;
}

/// What the head of a data record (record mark, type, count, address) says.
struct Head {
  unsigned count = 0;
  uint32_t address = 0;
  unsigned addressSum = 0;  ///< the sum of the address bytes
  /// Above 0xFF when a count or address character is no hex digit; OR in
  /// further pairs to check them with the same test.
  unsigned bad = 0;
};

/// Reads the head of a data token with `N` address bytes, which has at
/// least headLength(N) characters. This is where every head is read.
template <int N>
inline Head readHead(const char* token) {
  Head head;
  head.count = hexByteValueAt(token + 2);
  head.bad = head.count;
  for (int i = 0; i < N; ++i) {
    const unsigned byte = hexByteValueAt(token + 4 + 2 * i);
    head.bad |= byte;
    head.addressSum += byte;
    head.address = head.address << 8 | byte;
  }
  return head;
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

/// How a data record is written at its new address: everything but its
/// data and checksum.
struct RecordPlan {
  int width = 0;             ///< address bytes in the input (N: 2, 3 or 4)
  int outWidth = 0;          ///< address bytes written; wider when it overflows
  unsigned count = 0;        ///< byte count as read
  uint32_t sAddr = 0;        ///< new address
  uint8_t checksumDrop = 0;  ///< subtracted from the old checksum
};

/// Writes at `w` the head of the data record `token`, of `width` address
/// bytes and `count`, moved to `sAddr` and written with `OutN`: its record
/// mark; its type and count as they were read when it keeps its width, else
/// the type of `OutN` and the count grown to match; the new address in
/// upper case.
template <int OutN>
inline void putHead(const char* token, int width, unsigned count, uint32_t sAddr, char* w) {
  assert(OutN >= width);
  w[0] = token[0];
  if (width == OutN) {
    std::memcpy(w + 1, token + 1, 3);
  } else {
    w[1] = typeDigit(OutN);
    writeHexUpper<1>(w + 2, count + static_cast<unsigned>(OutN - width));
  }
  writeHexUpper<OutN>(w + 4, sAddr);
}

/// Works out how a record of `width` address bytes with `head` is written
/// at `sAddr`: the width it needs, its checksum change. Fails when the
/// count would pass 0xFF; `plan->sAddr` is set either way.
RecordStatus planRecord(int width, const Head& head, uint32_t sAddr, RecordPlan* plan);

/// Reads a data token's head (its first headLength(width) characters) for
/// a record too long to be whole in the buffer, moves it and plans it as
/// planRecord() does.
RecordStatus planLongRecord(RelocationRun& run, const char* token, int width, RecordPlan* plan);

/// Writes the record mark, type, count and new address of a planned record
/// whose token starts at `token`.
void writeRecordHead(const RecordPlan& plan, const char* token, OutputBuffer& out);

/// Writes the adjusted checksum, from the old one (at most 0xFF), and the
/// line end.
template <LineEnd kEnd>
void writeRecordChecksum(const RecordPlan& plan, unsigned checksum, OutputBuffer& out);

/// Writes a planned record from its whole token of `size` characters:
/// head, data and the adjusted `checksum`, then the line end.
template <LineEnd kEnd>
void writeRecord(const RecordPlan& plan, const char* token, std::size_t size, unsigned checksum,
                 OutputBuffer& out);

/// Relocates a whole data token of `size` characters (at least 2) with `N`
/// address bytes. A record that keeps its length is rewritten inside
/// `token` itself (`inPlace`); any other is written to `out`, ended by the
/// line end. The first data record of `run` fixes its offset.
template <LineEnd kEnd, int N>
inline RelocatedRecord relocateRecord(RelocationRun& run, char* token, std::size_t size,
                                      OutputBuffer& out) {
  constexpr std::size_t kHeadLength = headLength(N);
  if (size < kHeadLength) return {RecordStatus::malformed, false, 0, 0};
  const Head head = readHead<N>(token);
  const unsigned checksum = hexByteValueAt(token + size - 2);
  const int32_t dataLen = dataLength(head.count, N);
  if ((head.bad | checksum) > 0xFF || dataLen < 0) return {RecordStatus::malformed, false, 0, 0};

  const uint32_t sAddr = moveAddress(run, head.address);
  if (runsPastTop(sAddr, dataLen)) return {RecordStatus::runsPastTop, false, sAddr, dataLen};
  // A token shorter than a whole record reads its checksum from its
  // address, so it cannot be rewritten where it stands.
  if (outWidthAt(N, sAddr) != N || size < kHeadLength + 2) {
    RecordPlan plan;
    const RecordStatus status = planRecord(N, head, sAddr, &plan);
    if (status == RecordStatus::ok) writeRecord<kEnd>(plan, token, size, checksum, out);
    return {status, false, sAddr, dataLen};
  }
  writeHexUpper<N>(token + 4, sAddr);
  writeHexUpper<1>(token + size - 2, checksum - (byteSum(sAddr) - head.addressSum));
  return {RecordStatus::ok, true, sAddr, dataLen};
}

}  // namespace detail
}  // namespace tarnwick
