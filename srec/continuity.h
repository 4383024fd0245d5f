// Data records that do not start where the previous one ended.
#pragma once

#include <cstdint>

namespace tarnwick {

/// What the check remembers of the previous data record.
struct ContinuityCheck {
  bool haveLast = false;  ///< a data record has been seen
  uint32_t lastAddr = 0;  ///< its new address
  int32_t lastLen = 0;    ///< the data bytes its count announced
};

/// A data record that does not start where the previous one ended: a hole,
/// an overlap or a step back. The addresses are the new ones.
struct Gap {
  uint32_t sAddr = 0;     ///< where this record starts
  uint32_t lastAddr = 0;  ///< where the previous data record starts
  int32_t lastLen = 0;    ///< the data bytes the previous record's count announced
};

/// Where the pass reports gaps; the core words nothing itself. A null
/// `report` drops them.
struct GapSink {
  void* context = nullptr;
  void (*report)(void* context, const Gap& gap) = nullptr;
};

/// Hands `gap` to `gaps` (when it takes them): out of line, as gaps are rare
/// and the check runs for every record. By value, so that no check's address
/// is taken: a loop may keep its check in registers.
void reportGap(const GapSink& gaps, Gap gap);

/// Compares a data record's new address with the end of the previous data
/// record and remembers this one. On a mismatch reports the gap to `gaps`
/// and returns true.
inline bool checkContinuity(ContinuityCheck& check, uint32_t sAddr, int32_t dataLen,
                            const GapSink& gaps) {
  const bool gap = check.haveLast && check.lastAddr + static_cast<uint32_t>(check.lastLen) != sAddr;
  if (gap) reportGap(gaps, Gap{sAddr, check.lastAddr, check.lastLen});
  check.haveLast = true;
  check.lastAddr = sAddr;
  check.lastLen = dataLen;
  return gap;
}

}  // namespace tarnwick
