// The signals the output guard cleans up after: every catchable signal
// whose default action ends the process, as GNU sort's clean-up list has
// them, and then the real-time signals. SIGPIPE and SIGXFSZ are ignored
// instead: they become write errors. The build reads the names below for
// the man page, in this order.
#pragma once

#include <signal.h>

namespace tarnwick {

// One name a line: the build reads them so.
// clang-format off
constexpr int kEndingSignals[] = {
    SIGINT,
    SIGTERM,
    SIGHUP,
    SIGQUIT,
    SIGALRM,
    SIGUSR1,
    SIGUSR2,
    SIGXCPU,
    SIGVTALRM,
    SIGPROF,
#ifdef SIGPWR
    SIGPWR,
#endif
#if defined(SIGPOLL) && (!defined(SIGPWR) || SIGPOLL != SIGPWR)
    SIGPOLL,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
// clang-format on

}  // namespace tarnwick
