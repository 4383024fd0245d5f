#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "cli/platform.h"

namespace tarnwick {

bool slashQuestionIsHelp() { return false; }

LineEnd platformLineEnd() { return LineEnd::lf; }

namespace {

// A standard stream closed at start, and the placeholder that holds it.
struct Placeholder {
  bool held = false;
  dev_t dev = 0;
  ino_t ino = 0;
};
Placeholder placeholders[3];

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// One file, also when a mount shows it under another device. The change
// time cannot be set by users, so two different files do not agree on all
// of these by chance.
bool sameFile(const struct stat& a, const struct stat& b) {
  if (a.st_ino != b.st_ino) return false;
  if (a.st_dev == b.st_dev) return true;
  return a.st_size == b.st_size && sameTime(a.st_mtim, b.st_mtim) && sameTime(a.st_ctim, b.st_ctim);
}

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Holds descriptor `fd`, the lowest one closed: a pipe's read end lands
// there, and its write end is closed, so it reads nothing and takes no
// writes. It has an identity of its own, unlike /dev/null. False when no
// pipe is to be had.
bool holdWithPlaceholder(int fd) {
  int ends[2];
  struct stat held;
  if (pipe(ends) != 0) return false;
  if (ends[0] != fd) {
    close(ends[0]);
    close(ends[1]);
    return false;
  }
  close(ends[1]);
  if (fstat(fd, &held) == 0) placeholders[fd] = {true, held.st_dev, held.st_ino};
  return true;
}

}  // namespace

bool isSameFile(std::FILE* open, const char* path) {
  struct stat a, b;
  return fstat(fileno(open), &a) == 0 && fstatat(AT_FDCWD, path, &b, 0) == 0 && sameFile(a, b);
}

std::FILE* openStandardInput() {
  if (placeholders[STDIN_FILENO].held) return nullptr;
  const int fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return nullptr;
  std::FILE* const file = fdopen(fd, "rb");
  if (file == nullptr) close(fd);
  return file;
}

bool standardOutputWasClosed() { return placeholders[STDOUT_FILENO].held; }

bool isSameStream(std::FILE* a, std::FILE* b) {
  struct stat sa, sb;
  return fstat(fileno(a), &sa) == 0 && fstat(fileno(b), &sb) == 0 && S_ISREG(sa.st_mode) &&
         sameFile(sa, sb);
}

std::FILE* openInput(const char* path) {
  // openat() and fdopen(), which the tool needs anyway, rather than fopen():
  // every libc function it imports is looked up as it starts.
  const int fd = openat(AT_FDCWD, path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::FILE* const file = fdopen(fd, "rb");
  if (file == nullptr) close(fd);
  return file;
}

bool isReadableFile(std::FILE* open) {
  struct stat s;
  return fstat(fileno(open), &s) == 0 && !S_ISDIR(s.st_mode);
}

bool namesClosedStandardStream(const char* path) {
  struct stat s;
  if (fstatat(AT_FDCWD, path, &s, 0) != 0) return false;
  for (const Placeholder& p : placeholders) {
    if (p.held && p.dev == s.st_dev && p.ino == s.st_ino) return true;
  }
  return false;
}

bool isTerminal(std::FILE* stream) {
#if defined(TCGETS)
  // What isatty() asks, put through ioctl(), which the tool needs anyway:
  // every libc function it imports is looked up as it starts.
  struct termios settings;
  return ioctl(fileno(stream), TCGETS, &settings) == 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

bool holdStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (!isOpen(fd) && !holdWithPlaceholder(fd)) return false;
  }
  return true;
}

std::FILE* openConsole() {
  if (isOpen(STDOUT_FILENO)) return stdout;
  return isOpen(STDERR_FILENO) ? stderr : nullptr;
}

void ignoreWriteSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

void useUtf8Console() {}

void restoreConsole() {}

}  // namespace tarnwick
