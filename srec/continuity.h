// The warning for data records that do not start where the previous one
// ended.
#pragma once

#include <cstdint>
#include <cstdio>

namespace tarnwick {

/// What the check remembers of the previous data record.
struct ContinuityCheck {
  bool haveLast = false;  ///< a data record has been seen
  uint32_t lastAddr = 0;  ///< its new address
  int32_t lastLen = 0;    ///< the data bytes its count announced
};

/// Prints the gap warning for a record at `sAddr` after `check`'s last one.
void printGapWarning(const ContinuityCheck& check, uint32_t sAddr, std::FILE* console);

/// Compares a data record's new address with the end of the previous data
/// record and remembers this one. On a mismatch (hole, overlap or step
/// back) prints the gap warning to `console`, unless it is null, and
/// returns true.
inline bool checkContinuity(ContinuityCheck& check, uint32_t sAddr, int32_t dataLen,
                            std::FILE* console) {
  const bool gap = check.haveLast && check.lastAddr + static_cast<uint32_t>(check.lastLen) != sAddr;
  if (gap && console != nullptr) printGapWarning(check, sAddr, console);
  check.haveLast = true;
  check.lastAddr = sAddr;
  check.lastLen = dataLen;
  return gap;
}

}  // namespace tarnwick
