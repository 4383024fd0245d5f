#include "srec/continuity.h"

namespace tarnwick {

void reportGap(const GapSink& gaps, Gap gap) {
  if (gaps.report != nullptr) gaps.report(gaps.context, gap);
}

}  // namespace tarnwick
