// The record rules: what every record the pass writes must be, how a data
// record (S1, S2, S3) moves, and how it is written. Private to srec/: the
// pass inlines them into its loops, and both of its loops judge records
// here alone.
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
#include "srec/pass.h"
#include "srec/scan.h"

// The rules the record loops inline, whatever the compiler's budget: a
// call there costs the loops their registers and 4 to 20 % of their
// instructions.
#if defined(__GNUC__)
#define TARNWICK_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define TARNWICK_ALWAYS_INLINE inline
#endif

namespace tarnwick {
namespace detail {

/// What the record rules make of one record.
enum class RecordStatus : int {
  ok,
  malformed,       ///< not two hex digits per byte its count gives, or a
                   ///< count too small for its address and checksum
  wrongChecksum,   ///< its checksum does not match its bytes
  tooLongToWiden,  ///< written as several records: widened, it would need a
                   ///< count above 0xFF (writeSplit())
  runsPastTop,     ///< its data would run past address 0xFFFFFFFF
  runsBelowZero,   ///< the move would take it below address 0
};

/// What the pass does with a record of one type.
enum class RecordRole {
  header,       ///< checked and copied (S0)
  data,         ///< checked, moved and written (S1, S2, S3)
  count,        ///< checked against the data records before it, not written (S5, S6)
  termination,  ///< checked and copied; a count record counts from here (S7, S8, S9)
  dropped,      ///< not read (S4, and a type that is no digit)
};

/// One record type: what the pass does with it, its address bytes, and
/// the type that goes with it: a data type's termination record, a
/// termination record's data type, of the same address width.
struct RecordType {
  RecordRole role;
  int addressBytes;  ///< 0 for a type never read
  char partner;      ///< '\0' for none
};

/// Every record type, by its digit.
constexpr RecordType kRecordTypes[10] = {
    {RecordRole::header, 2, '\0'},      // S0
    {RecordRole::data, 2, '9'},         // S1
    {RecordRole::data, 3, '8'},         // S2
    {RecordRole::data, 4, '7'},         // S3
    {RecordRole::dropped, 0, '\0'},     // S4, reserved
    {RecordRole::count, 2, '\0'},       // S5
    {RecordRole::count, 3, '\0'},       // S6
    {RecordRole::termination, 4, '3'},  // S7
    {RecordRole::termination, 3, '2'},  // S8
    {RecordRole::termination, 2, '1'},  // S9
};

/// What the pass does with a record whose type character is `type`.
constexpr RecordRole roleOf(char type) {
  return type >= '0' && type <= '9' ? kRecordTypes[type - '0'].role : RecordRole::dropped;
}

/// Address bytes (N) of a record of type digit `type` that the pass reads:
/// 2 for S0, S1, S5 and S9, 3 for S2, S6 and S8, 4 for S3 and S7.
constexpr int addressWidth(char type) { return kRecordTypes[type - '0'].addressBytes; }

/// The type digit of a data record with `width` address bytes.
constexpr char typeDigit(int width) {
  for (char type = '1'; type <= '3'; ++type) {
    if (addressWidth(type) == width) return type;
  }
  return '\0';
}

static_assert(typeDigit(2) == '1' && typeDigit(3) == '2' && typeDigit(4) == '3',
              "a data type for each address width");

/// Characters before the data of a record with `width` address bytes.
constexpr std::size_t headLength(int width) { return 4 + 2 * static_cast<std::size_t>(width); }

/// The longest record there is: a count of 0xFF.
constexpr std::size_t kLongestRecord = 4 + 2 * 0xFF;

/// Calls `f` with `width` (2, 3 or 4 address bytes) as a compile-time
/// constant (std::integral_constant<int, N>), so that each width gets code
/// of its own.
template <typename F>
inline decltype(auto) withWidth(int width, F&& f) {
  assert(width >= 2 && width <= 4);
  switch (width) {
    case 2:
      return f(std::integral_constant<int, 2>{});
    case 3:
      return f(std::integral_constant<int, 3>{});
    default:
      return f(std::integral_constant<int, 4>{});
  }
}

/// The data bytes a count announces for `width` address bytes; negative
/// when the count is too small to hold the address and checksum.
constexpr int32_t dataLength(unsigned count, int width) {
  return static_cast<int32_t>(count) - (width + 1);
}

/// Where a checked data record of `N` address bytes at `address` with
/// `count` lands when moved by `shift` (see RelocationRun), or why it has
/// no place: below address 0, or past 0xFFFFFFFF (data may end there, and
/// a record without data may start there, not past it). Nothing wraps round
/// the 32-bit space, which would put data far from the rest without a word.
struct Landing {
  RecordStatus status;
  uint32_t sAddr;  ///< where it starts, modulo 2^32 when it has no place
  uint64_t end;    ///< one past its data, at most 2^32 (0 when it has no place)
};
template <int N>
TARNWICK_ALWAYS_INLINE Landing landAt(uint32_t address, unsigned count, uint64_t shift) {
  constexpr uint64_t kSpace = uint64_t{1} << 32;
  const uint64_t start = uint64_t{address} + shift;  // below 0: 2^64 less
  const auto sAddr = static_cast<uint32_t>(start);
  // The latest start that leaves room for the data (count - N - 1 bytes)
  // below 2^32. A start below 0 is a huge value here: one comparison
  // catches both ends.
  const uint64_t latest = kSpace + (N + 1) - count;
  if (start >= latest) {
    // Data that end exactly at the top fit; a record without data has its
    // own start to fit.
    if (start == latest && count > N + 1) return {RecordStatus::ok, sAddr, kSpace};
    return {start >= kSpace << 1 ? RecordStatus::runsBelowZero : RecordStatus::runsPastTop, sAddr,
            0};
  }
  return {RecordStatus::ok, sAddr, start + count - (N + 1)};
}

/// Low byte of the sum of the four bytes of `value`. An address that fits
/// N bytes has zeros above them, so this is the sum of its N low bytes.
inline unsigned byteSum(uint32_t value) { return Scan::byteSum(value); }

/// Address bytes a record of `width` needs at `sAddr`, written at least
/// `minWidth` wide: its own, or S2's or S3's when the address does not fit
/// them or the run asks for it.
constexpr int outWidthAt(int width, uint32_t sAddr, int minWidth = 2) {
  if (sAddr > 0xFFFFFF) return 4;
  if (sAddr > 0xFFFF && width < 3) width = 3;
  return width > minWidth ? width : minWidth;
}

/// A record of `N` address bytes as checked.
struct CheckedRecord {
  RecordStatus status = RecordStatus::ok;
  unsigned count = 0;
  uint32_t address = 0;
  /// The sum of the address bytes; 0xFFFF or more when one of their
  /// characters is no hex digit.
  unsigned addressSum = 0;
  unsigned checksum = 0;  ///< as read
};

/// The rules every record the pass writes is held to, however the pass
/// found it: after its type, exactly two hex digits for each byte its
/// count gives (count, address, data, checksum), a count that holds the
/// address and the checksum, and a checksum that is the complement of the
/// low byte of the sum of the others. `size` is the token's length. This
/// is where every record is read. Its data are copied to `dataTo` as they
/// are read, unless it is null.
template <int N>
TARNWICK_ALWAYS_INLINE CheckedRecord checkRecord(const char* token, std::size_t size,
                                                 char* dataTo = nullptr) {
  constexpr std::size_t kHead = headLength(N);
  CheckedRecord record;
  if (size < kHead + 2) {
    record.status = RecordStatus::malformed;
    return record;
  }
  // Where every record's head is read.
  record.count = hexByteValueAt(token + 2);
  for (int i = 0; i < N; ++i) {
    const unsigned byte = hexByteValueAt(token + 4 + 2 * i);
    record.addressSum += byte;
    record.address = record.address << 8 | byte;
  }
  record.checksum = hexByteValueAt(token + size - 2);
  // As size holds at least the address and checksum, so does the count.
  if (size != 4 + 2 * std::size_t{record.count}) {
    record.status = RecordStatus::malformed;
    return record;
  }
  // A pair that is no hex digits reads as 0xFFFF, data that are not as
  // 0x10000 or more: either takes the sum past any that digits give.
  constexpr unsigned kLargestSum = 0xFF * (1 + N + 1 + 1);
  const std::size_t dataSize = size - kHead - 2;
  const unsigned data = dataTo != nullptr ? Scan::copyHexSum(dataTo, token + kHead, dataSize)
                                          : Scan::hexSum(token + kHead, dataSize);
  const unsigned sum = record.count + record.addressSum + data + record.checksum;
  if (sum > kLargestSum) {
    record.status = RecordStatus::malformed;
  } else if ((sum & 0xFF) != 0xFF) {
    record.status = RecordStatus::wrongChecksum;
  }
  return record;
}

/// A data record checked and moved: where it goes and how it is written.
struct MovedRecord {
  RecordStatus status = RecordStatus::ok;
  uint32_t sAddr = 0;     ///< its new address, also when it does not fit
  uint64_t end = 0;       ///< one past its data, at most 2^32, when it has a place
  int32_t dataLen = 0;    ///< the data bytes it holds
  int outWidth = 0;       ///< address bytes written; wider when it overflows
  unsigned count = 0;     ///< byte count as read
  unsigned checksum = 0;  ///< the checksum it is written with
};

/// Moves the checked data record `record` of `N` address bytes by `shift`
/// (see RelocationRun): where it goes, the width it needs there (at least
/// `minWidth`), and its checksum.
template <int N>
TARNWICK_ALWAYS_INLINE MovedRecord placeRecord(const CheckedRecord& record, uint64_t shift,
                                               int minWidth) {
  MovedRecord moved;
  moved.count = record.count;
  moved.dataLen = dataLength(record.count, N);
  const Landing landing = landAt<N>(record.address, record.count, shift);
  moved.sAddr = landing.sAddr;
  moved.end = landing.end;
  if (landing.status != RecordStatus::ok) {
    moved.status = landing.status;
    return moved;
  }
  moved.outWidth = outWidthAt(N, moved.sAddr, minWidth);
  const auto added = static_cast<unsigned>(moved.outWidth - N);
  // S3 records never widen, and a checked count is at most 0xFF.
  if (N < 4 && moved.count + added > 0xFF) {
    moved.status = RecordStatus::tooLongToWiden;
    return moved;
  }
  // The checksum is the complement of the byte sum of count, address and
  // data, so it drops by whatever those sums grow by.
  moved.checksum = (record.checksum - (byteSum(moved.sAddr) - record.addressSum + added)) & 0xFF;
  return moved;
}

/// Checks the data record `token` of `size` characters and `N` address
/// bytes and moves it by the run's offset (the first one fixes it); its
/// data stay where they are. With moveAndCopyRecord() below, the one place
/// where a data record is judged, whichever loop found it.
template <int N>
inline MovedRecord moveRecord(RelocationRun& run, const char* token, std::size_t size) {
  const CheckedRecord record = checkRecord<N>(token, size);
  if (record.status != RecordStatus::ok) return {record.status};
  if (!run.offsetSet) {
    run.shift = uint64_t{run.targetAddr} - record.address;
    run.offsetSet = true;
  }
  return placeRecord<N>(record, run.shift, run.minWidth);
}

/// The same once the move is fixed (`shift`, see RelocationRun), as the
/// record loop knows it is, copying the data to `dataTo` as they are
/// checked, for a record written anew (null: no copy).
template <int N>
TARNWICK_ALWAYS_INLINE MovedRecord moveAndCopyRecord(uint64_t shift, int minWidth,
                                                     const char* token, std::size_t size,
                                                     char* dataTo) {
  const CheckedRecord record = checkRecord<N>(token, size, dataTo);
  if (record.status != RecordStatus::ok) return {record.status};
  return placeRecord<N>(record, shift, minWidth);
}

/// Rewrites a moved record that keeps its width where it stands: its new
/// address and checksum. Its length does not change.
template <int N>
inline void rewriteInPlace(char* token, std::size_t size, const MovedRecord& moved) {
  Scan::writeHex<N>(token + 4, moved.sAddr);
  Scan::writeHex<1>(token + size - 2, moved.checksum);
}

/// Room writeMoved() needs for a token of `size` characters.
template <LineEnd kEnd>
constexpr std::size_t movedRoom(std::size_t size) {
  return size + 2 * 2 + lineEndText(kEnd).size();
}

/// Writes the moved data record `token` (`size` characters, `N` address
/// bytes) at `w` with `OutN` address bytes, and the line end: its record
/// mark; its type and count as they were read when it keeps its width, else
/// the type of `OutN` and the count grown to match; the new address in
/// upper case; the data as they are, unless `dataWritten` says they are
/// already there; its new checksum. Returns the end of what it wrote.
template <LineEnd kEnd, int N, int OutN>
inline char* writeMoved(const char* token, std::size_t size, const MovedRecord& moved, char* w,
                        bool dataWritten = false) {
  static_assert(OutN >= N, "a record only widens");
  constexpr std::string_view kLineEnd = lineEndText(kEnd);
  constexpr std::size_t kGrowth = 2 * (OutN - N);
  w[0] = token[0];
  if constexpr (OutN == N) {
    std::memcpy(w + 1, token + 1, 3);
  } else {
    w[1] = typeDigit(OutN);
    Scan::writeHex<1>(w + 2, moved.count + (OutN - N));
  }
  Scan::writeHex<OutN>(w + 4, moved.sAddr);
  if (!dataWritten) {
    std::memcpy(w + headLength(OutN), token + headLength(N), size - headLength(N) - 2);
  }
  Scan::writeHex<1>(w + size + kGrowth - 2, moved.checksum);
  std::memcpy(w + size + kGrowth, kLineEnd.data(), kLineEnd.size());
  return w + size + kGrowth + kLineEnd.size();
}

/// Writes a record anew at `w`: the record mark `mark`, the type digit
/// `type`, the count for `width` address bytes and `dataBytes` data bytes,
/// `address` in upper case, the data characters at `data` as they are, a
/// checksum that matches (`dataSum` is the sum of the data bytes) and
/// `lineEnd`. Returns the end of what it wrote.
inline char* writeRecordAnew(char* w, char mark, char type, int width, uint32_t address,
                             const char* data, std::size_t dataBytes, unsigned dataSum,
                             std::string_view lineEnd) {
  const auto count = static_cast<unsigned>(dataBytes) + static_cast<unsigned>(width) + 1;
  w[0] = mark;
  w[1] = type;
  Scan::writeHex<1>(w + 2, count);
  withWidth(width, [&](auto n) { Scan::writeHex<decltype(n)::value>(w + 4, address); });
  char* at = w + headLength(width);
  std::memcpy(at, data, 2 * dataBytes);
  at += 2 * dataBytes;
  Scan::writeHex<1>(at, ~(count + byteSum(address) + dataSum) & 0xFF);
  std::memcpy(at + 2, lineEnd.data(), lineEnd.size());
  return at + 2 + lineEnd.size();
}

/// The most records writeSplit() makes of one: a count of 0xFF holds 252
/// data bytes as S1, and an S3 record at most 250.
constexpr std::size_t kMostPieces = 2;

/// Room writeSplit() needs for a token of `size` characters.
constexpr std::size_t splitRoom(std::size_t size) {
  return size + kMostPieces * (headLength(4) + 2 + lineEndText(LineEnd::crlf).size());
}

/// Writes the moved data record `token` (`N` address bytes), whose widened
/// form would need a count above 0xFF, at `w` as records of `outWidth`
/// address bytes that follow each other, each with a count of 0xFF at most,
/// the data as they are and a checksum of its own, each ended by
/// `lineEnd`. Returns the end of what it wrote, and the records in
/// `pieces`.
template <int N>
inline char* writeSplit(const char* token, const MovedRecord& moved, int outWidth,
                        std::string_view lineEnd, char* w, int& pieces) {
  const std::size_t mostData = 0xFF - static_cast<std::size_t>(outWidth) - 1;
  const char* data = token + headLength(N);
  auto left = static_cast<std::size_t>(moved.dataLen);
  uint32_t address = moved.sAddr;
  pieces = 0;
  while (left != 0) {
    const std::size_t n = left < mostData ? left : mostData;
    // Checked already: summed byte by byte here, off the record loop's way.
    unsigned sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += hexByteValueAt(data + 2 * i);
    w = writeRecordAnew(w, token[0], typeDigit(outWidth), outWidth, address, data, n, sum, lineEnd);
    data += 2 * n;
    address += static_cast<uint32_t>(n);
    left -= n;
    ++pieces;
  }
  return w;
}

}  // namespace detail
}  // namespace tarnwick
