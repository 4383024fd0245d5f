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

/// The first data record of a pass that lands below the target address:
/// data placed where the user did not ask (the image was not sorted, or
/// another file was appended below it).
struct BelowTarget {
  uint64_t line = 0;   ///< line of the record's first character, from 1
  uint32_t sAddr = 0;  ///< where it lands
};

/// Where the pass reports its warnings; the core words nothing itself. A
/// null function drops what it would take.
struct GapSink {
  void* context = nullptr;
  void (*report)(void* context, const Gap& gap) = nullptr;
  void (*reportBelowTarget)(void* context, const BelowTarget& below) = nullptr;
};

/// Hands `gap` to `gaps` (when it takes them): out of line, as gaps are rare
/// and the check runs for every record. By value, so that no check's address
/// is taken: a loop may keep its check in registers.
void reportGap(const GapSink& gaps, Gap gap);

/// Compares a data record's new address with the end of the previous data
/// record and remembers this one. On a mismatch calls `onGap(gap)` and
/// returns true. Data never wrap round the address space, so data that end
/// at its top and go on at 0 have a gap too.
template <typename OnGap>
inline bool checkContinuityWith(ContinuityCheck& check, uint32_t sAddr, int32_t dataLen,
                                OnGap&& onGap) {
  const bool gap =
      check.haveLast && uint64_t{check.lastAddr} + static_cast<uint32_t>(check.lastLen) != sAddr;
  if (gap) onGap(Gap{sAddr, check.lastAddr, check.lastLen});
  check.haveLast = true;
  check.lastAddr = sAddr;
  check.lastLen = dataLen;
  return gap;
}

/// The same, reporting the gap to `gaps`.
inline bool checkContinuity(ContinuityCheck& check, uint32_t sAddr, int32_t dataLen,
                            const GapSink& gaps) {
  return checkContinuityWith(check, sAddr, dataLen, [&](const Gap& gap) { reportGap(gaps, gap); });
}

/// Hands `below` to `gaps` (when it takes it).
void reportBelowTarget(const GapSink& gaps, const BelowTarget& below);

}  // namespace tarnwick
