#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "cli/output_guard.h"

namespace tarnwick {

namespace {

// Claimed by whoever cleans up first: the run's own failure path or a
// signal handler.
std::atomic<bool> armed{false};
static_assert(std::atomic<bool>::is_always_lock_free, "used from signal handlers");

// Every catchable signal whose default action ends the process, as GNU
// sort's clean-up list has them. SIGPIPE and SIGXFSZ are ignored instead:
// they become write errors.
constexpr int kSignals[] = {
    SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF,
#ifdef SIGPWR
    SIGPWR,
#endif
#if defined(SIGPOLL) && (!defined(SIGPWR) || SIGPOLL != SIGPWR)
    SIGPOLL,
#endif
};

// Everything the signal handler needs, set before the guard is armed.
struct Guard {
  const char* path = nullptr;
  int fd = -1;                  // our own duplicate, valid until the guard lets go
  bool known = false;           // dev and ino are those of the opened file
  bool regular = false;         // it is a regular file
  bool standardOutput = false;  // reached as descriptor 1: never removed
  dev_t dev = 0;
  ino_t ino = 0;
  off_t startSize = 0;          // its length when the run began
  off_t startOffset = -1;       // the offset it was written from, if it has one
};
Guard guard;

sigset_t blockedBefore;

// Only async-signal-safe calls from here on.
void cleanUp() {
  if (guard.fd >= 0 && guard.regular) {
    // Cut back to what it held, first, so that no other name of the file
    // keeps a part of what the run wrote; and put the shared offset back
    // where the shell left it.
    if (ftruncate(guard.fd, guard.startSize) == 0 && guard.startOffset >= 0) {
      lseek(guard.fd, guard.startOffset, SEEK_SET);
    }
  }
  if (guard.standardOutput) return;
  struct stat now;
  if (lstat(guard.path, &now) != 0 || !S_ISREG(now.st_mode)) return;
  // The opened file's identity, when it could be read, must still be the
  // path's; when it could not, the path was opened a moment ago as a
  // regular file, and it still is one.
  if (!guard.known || (now.st_dev == guard.dev && now.st_ino == guard.ino)) unlink(guard.path);
}

extern "C" void onSignal(int signal) {
  const int savedErrno = errno;
  if (armed.exchange(false)) cleanUp();
  // End as the signal would: it is blocked while we are here, so it stays
  // pending until the handler returns and then takes its default course.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);
  errno = savedErrno;
}

sigset_t guardedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kSignals) sigaddset(&set, s);
  return set;
}

/// Blocks the guarded signals on this thread while it exists.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    const sigset_t set = guardedSignals();
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

void catchGuardedSignals() {
  struct sigaction action {};
  action.sa_handler = onSignal;
  action.sa_mask = guardedSignals();
  for (int s : kSignals) {
    struct sigaction was;
    if (sigaction(s, nullptr, &was) == 0 && was.sa_handler != SIG_IGN) {
      sigaction(s, &action, nullptr);
    }
  }
}

}  // namespace

void blockGuardedSignals() {
  const sigset_t set = guardedSignals();
  pthread_sigmask(SIG_BLOCK, &set, &blockedBefore);
}

void unblockGuardedSignals() { pthread_sigmask(SIG_SETMASK, &blockedBefore, nullptr); }

bool guardOutput(std::FILE* output, const char* path, bool standardOutput) {
  SignalsBlocked blocked;
  guard = Guard{};
  guard.path = path;
  guard.standardOutput = standardOutput;
  struct stat opened;
  guard.known = fstat(fileno(output), &opened) == 0;
  if (guard.known) {
    guard.regular = S_ISREG(opened.st_mode);
    guard.dev = opened.st_dev;
    guard.ino = opened.st_ino;
    guard.startSize = opened.st_size;
    guard.startOffset = lseek(fileno(output), 0, SEEK_CUR);
  }
  guard.fd = fcntl(fileno(output), F_DUPFD_CLOEXEC, 0);
  catchGuardedSignals();
  armed = true;
  return guard.known && guard.fd >= 0;
}

void keepOutput() {
  SignalsBlocked blocked;
  if (armed.exchange(false) && guard.fd >= 0) close(guard.fd);
}

void discardOutput() {
  SignalsBlocked blocked;
  if (!armed.exchange(false)) return;
  cleanUp();
  if (guard.fd >= 0) close(guard.fd);
}

}  // namespace tarnwick
