/*
 * Implements the platform half of cli/files.h with POSIX descriptor calls.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cli/files.h"

namespace tarnwick {

LineEnd platformLineEnd() { return LineEnd::lf; }

bool isSameFile(std::FILE* open, const char* path) {
  // Device and inode together identify a file, however its path is spelled; if either lookup
  // fails, the answer is false.
  struct stat a, b;
  return fstat(fileno(open), &a) == 0 && stat(path, &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool isTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

void holdStandardStreams() {
  // Ascending order matters: open() returns the lowest free descriptor, so those below must be
  // filled first.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // The lowest free descriptor is this one.
      if (open("/dev/null", O_RDWR) != fd) return;
    }
  }
}

void ignoreBrokenPipes() { signal(SIGPIPE, SIG_IGN); }

void useUtf8Console() {}

void restoreConsole() {}

}  // namespace tarnwick
