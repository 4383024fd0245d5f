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
// signal handler, on any thread.
std::atomic<bool> armed{false};
static_assert(std::atomic<bool>::is_always_lock_free, "used from signal handlers");

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Everything the signal handler needs, set before the guard is armed.
struct Guard {
  const char* path = nullptr;
  int fd = -1;  // our own duplicate, valid until the guard lets go
  bool regular = false;
  dev_t dev = 0;
  ino_t ino = 0;
};
Guard guard;

// Only async-signal-safe calls from here on.
void cleanUp() {
  if (!guard.regular) return;
  // Empty it first, so that no other name of the file keeps a part of it.
  if (ftruncate(guard.fd, 0) != 0) {
    // Nothing better to do: the removal below may still take it away.
  }
  struct stat now;
  if (lstat(guard.path, &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == guard.dev &&
      now.st_ino == guard.ino) {
    unlink(guard.path);
  }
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

/// Blocks the guarded signals on this thread while it exists.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

}  // namespace

void guardOutput(std::FILE* output, const char* path) {
  SignalsBlocked blocked;
  guard.path = path;
  guard.fd = fcntl(fileno(output), F_DUPFD_CLOEXEC, 0);
  struct stat opened;
  guard.regular = guard.fd >= 0 && fstat(guard.fd, &opened) == 0 && S_ISREG(opened.st_mode);
  if (guard.regular) {
    guard.dev = opened.st_dev;
    guard.ino = opened.st_ino;
  }
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  for (int s : kSignals) sigaddset(&action.sa_mask, s);
  for (int s : kSignals) {
    struct sigaction was;
    if (sigaction(s, nullptr, &was) == 0 && was.sa_handler != SIG_IGN) {
      sigaction(s, &action, nullptr);
    }
  }
  armed = true;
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
