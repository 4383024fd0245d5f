// Rewriting one data record (S1, S2, S3) at its new address.
#pragma once

#include <cstddef>
#include <cstdint>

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

/// Rewrites one whole S1, S2 or S3 token of `size` characters (type digit
/// at position 1): new address, data characters verbatim, adjusted checksum,
/// widened to S2 or S3 when the new address needs it. A record that keeps
/// its length is rewritten inside `token` itself (`inPlace`); any other is
/// written to `out`, ended by `lineEnd`. The first data record of `run`
/// fixes its offset.
RelocatedRecord relocateRecord(RelocationRun& run, char* token, std::size_t size,
                               OutputBuffer& out, LineEnd lineEnd = LineEnd::lf);

}  // namespace tarnwick
