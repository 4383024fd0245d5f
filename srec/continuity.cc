#include "srec/continuity.h"

namespace tarnwick {

void reportGap(const GapSink& gaps, const ContinuityCheck& check, uint32_t sAddr) {
  if (gaps.report != nullptr) gaps.report(gaps.context, Gap{sAddr, check.lastAddr, check.lastLen});
}

}  // namespace tarnwick
