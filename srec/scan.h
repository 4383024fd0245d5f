// The scans the pass runs: the widest variant this build has. Each variant
// lives in scan/ behind the same functions (scan/common.h); the tests hold
// every one built here against the byte loop.
#pragma once

#include <cstddef>

#include "srec/scan/bytes.h"
#include "srec/scan/common.h"
#include "srec/scan/sse2.h"
#include "srec/scan/words.h"

namespace tarnwick {

static_assert(scan::isScanVariant<scan::Bytes>() && scan::isScanVariant<scan::Words>(),
              "each variant has every function of one");
#if defined(__SSE2__)
static_assert(scan::isScanVariant<scan::Sse2>(), "each variant has every function of one");
using Scan = scan::Sse2;
#else
using Scan = scan::Words;
#endif

/// First byte in [p, end) that ends a token, or end.
template <typename Char>
inline Char* findTokenEnd(Char* p, const char* end) {
  return p + Scan::tokenLength(p, end);
}

}  // namespace tarnwick
