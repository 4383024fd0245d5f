#include "srec/continuity.h"

namespace tarnwick {

void printGapWarning(const ContinuityCheck& check, uint32_t sAddr, std::FILE* console) {
  std::fprintf(console, "S-record has gaps: sAddr=0x%x, lastAddr=0x%x, lastLen=0x%x\n",
               static_cast<unsigned>(sAddr), static_cast<unsigned>(check.lastAddr),
               static_cast<unsigned>(check.lastLen));
}

}  // namespace tarnwick
