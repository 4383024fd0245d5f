/*
 * Forwards warnings to the sink's functions; the gap handed over is a local copy, gone after the
 * call.
 */
#include "srec/continuity.h"

namespace tarnwick {

void reportGap(const GapSink& gaps, Gap gap) {
  if (gaps.report != nullptr) gaps.report(gaps.context, gap);
}

void reportBelowTarget(const GapSink& gaps, const BelowTarget& below) {
  if (gaps.reportBelowTarget != nullptr) gaps.reportBelowTarget(gaps.context, below);
}

}  // namespace tarnwick
