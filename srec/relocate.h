// Rewriting one data record (S1, S2, S3) at its new address.
#pragma once

#include <cstdint>
#include <string_view>

#include "hex/hex.h"
#include "srec/io.h"

namespace tarnwick {

/// The state one pass carries from record to record.
struct RelocationRun {
  uint32_t targetAddr = 0;  ///< where the first data record goes
  uint32_t offset = 0;      ///< added to every data address, modulo 2^32
  bool offsetSet = false;   ///< set by the first data record, then fixed
};

/// How rewriting a data record went.
enum class RecordStatus {
  ok,
  malformed,       ///< too short, or no hex digit at a count, address or
                   ///< checksum position
  addressTooWide,  ///< the new address needs a count above 0xFF
};

/// A data record's head (record mark, type, count, address) taken apart:
/// all that is needed to write it anywhere but its data and checksum.
struct RecordHead {
  int width = 0;           ///< address bytes in the input (N: 2, 3 or 4)
  int outWidth = 0;        ///< address bytes written; wider when it overflows
  unsigned count = 0;      ///< byte count as read
  uint32_t sAddr = 0;      ///< new address
  int32_t dataLen = 0;     ///< data bytes the count announces: count - (N + 1)
  uint8_t checksumDrop = 0;  ///< subtracted from the old checksum
};

/// Characters before the data of a data record whose type digit is `type`
/// ('1', '2' or '3'): 4 + 2N.
inline std::size_t recordHeadLength(char type) {
  return 4 + 2 * static_cast<std::size_t>(type - '0' + 1);
}

/// Takes apart the first recordHeadLength() characters of a data token
/// (`head`, exactly that long), fixes the run's offset if this is the first
/// data record, and works out the new address, the width it needs and the
/// checksum change.
RecordStatus readRecordHead(RelocationRun& run, std::string_view head,
                            RecordHead* record);

/// Writes the rewritten head: record mark and, unless the record widens,
/// type and count as they were read; then the new address in upper case.
void writeRecordHead(const RecordHead& record, std::string_view head,
                     OutputBuffer& out);

/// Writes the adjusted checksum, taken from the token's last two characters
/// at `digits`, and the line end. Fails when they are no hex digits.
RecordStatus writeRecordChecksum(const RecordHead& record, const char* digits,
                                 OutputBuffer& out);

/// Where a relocated record went.
struct RelocatedRecord {
  uint32_t sAddr = 0;   ///< its new address
  int32_t dataLen = 0;  ///< the data bytes its count announces
};

/// The platform's line end for text files.
#ifdef _WIN32
inline constexpr std::string_view kLineEnd = "\r\n";
#else
inline constexpr std::string_view kLineEnd = "\n";
#endif

namespace detail {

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
/// change. Fails when the count would pass 0xFF.
RecordStatus planRecord(int width, unsigned count, uint32_t address, uint32_t sAddr,
                        RecordHead* record);

/// Writes a planned record from its whole token into `out`: head, data and
/// the adjusted `checksum`, one after the other.
void writeRecord(const RecordHead& record, std::string_view token, unsigned checksum,
                 OutputBuffer& out);

/// The common case, kept short and inline: an S(N-1) record whose new
/// address fits its field comes out as long as it went in, so only its
/// address and checksum change, in place.
template <int N>
inline RecordStatus relocateAs(RelocationRun& run, char* token, std::size_t size,
                               OutputBuffer& out, RelocatedRecord* place, bool* inPlace) {
  constexpr std::size_t kHeadLength = 4 + 2 * N;
  constexpr auto kMaxAddress = static_cast<uint32_t>((uint64_t{1} << (8 * N)) - 1);
  if (size < kHeadLength) return RecordStatus::malformed;
  const unsigned count = hexByteValueAt(token + 2);
  const unsigned checksum = hexByteValueAt(token + size - 2);
  unsigned bad = count | checksum;
  const uint32_t address = detail::readAddress<N>(token + 4, bad);
  if (bad > 0xFF) return RecordStatus::malformed;

  const uint32_t sAddr = moveAddress(run, address);
  place->sAddr = sAddr;
  place->dataLen = static_cast<int32_t>(count) - (N + 1);
  // A token shorter than a whole record reads its checksum from its
  // address, so it cannot be rewritten where it stands.
  if (sAddr > kMaxAddress || size < kHeadLength + 2) {
    *inPlace = false;
    RecordHead record;
    const RecordStatus status = planRecord(N, count, address, sAddr, &record);
    if (status == RecordStatus::ok) writeRecord(record, std::string_view(token, size), checksum, out);
    return status;
  }
  writeHexUpper<N>(token + 4, sAddr);
  writeHexUpper<1>(token + size - 2, checksum - (detail::byteSum(sAddr) - detail::byteSum(address)));
  *inPlace = true;
  return RecordStatus::ok;
}

}  // namespace detail

/// Rewrites one whole S1, S2 or S3 token of `size` characters (type digit
/// at position 1): new address, data characters verbatim, adjusted checksum,
/// widened to S2 or S3 when the new address needs it. A record that keeps
/// its length is rewritten inside `token` itself and `*inPlace` set; any
/// other goes to `out` (without what follows the token). `place` gets the
/// new address, also when it does not fit (addressTooWide).
inline RecordStatus relocateRecord(RelocationRun& run, char* token, std::size_t size,
                                   OutputBuffer& out, RelocatedRecord* place, bool* inPlace) {
  switch (token[1]) {
    case '1': return detail::relocateAs<2>(run, token, size, out, place, inPlace);
    case '2': return detail::relocateAs<3>(run, token, size, out, place, inPlace);
    default: return detail::relocateAs<4>(run, token, size, out, place, inPlace);
  }
}

}  // namespace tarnwick
