#include "srec/continuity.h"

namespace tarnwick {

bool checkContinuity(ContinuityCheck& check, uint32_t sAddr, int32_t dataLen,
                     std::FILE* console) {
  const bool gap = check.haveLast &&
                   check.lastAddr + static_cast<uint32_t>(check.lastLen) != sAddr;
  if (gap && console != nullptr) {
    std::fprintf(console,
                 "S-record has gaps: sAddr=0x%x, lastAddr=0x%x, lastLen=0x%x\n",
                 static_cast<unsigned>(sAddr), static_cast<unsigned>(check.lastAddr),
                 static_cast<unsigned>(check.lastLen));
  }
  check.haveLast = true;
  check.lastAddr = sAddr;
  check.lastLen = dataLen;
  return gap;
}

}  // namespace tarnwick
