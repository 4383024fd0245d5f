// Rewriting one data record (S1, S2, S3) at its new address.
#pragma once

#include <cstdint>
#include <string_view>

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
  uint32_t address = 0;    ///< address as read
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

/// Rewrites one whole S1, S2 or S3 token of `size` characters (type digit
/// at position 1): new address, data characters verbatim, adjusted checksum,
/// widened to S2 or S3 when the new address needs it. A record that keeps
/// its length is rewritten inside `token` itself and `*inPlace` set; any
/// other goes to `out` (without what follows the token). `place` gets the
/// new address, also when it does not fit (addressTooWide).
RecordStatus relocateRecord(RelocationRun& run, char* token, std::size_t size,
                            OutputBuffer& out, RelocatedRecord* place, bool* inPlace);

/// The platform's line end for text files.
#ifdef _WIN32
inline constexpr std::string_view kLineEnd = "\r\n";
#else
inline constexpr std::string_view kLineEnd = "\n";
#endif

}  // namespace tarnwick
