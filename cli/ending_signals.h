// The signals the output guard cleans up after, as cli/ending_signals.def
// lists them.
#pragma once

#include <signal.h>

namespace tarnwick {

constexpr int kEndingSignals[] = {
#define TARNWICK_SIGNAL(name) name,
#include "cli/ending_signals.def"
#undef TARNWICK_SIGNAL
};

}  // namespace tarnwick
