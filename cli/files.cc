#include "cli/files.h"

#include <cerrno>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tarnwick {

#ifdef _WIN32

namespace {

bool fileIdentity(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
  return handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, info);
}

}  // namespace

bool isSameFile(std::FILE* open, const char* path) {
  BY_HANDLE_FILE_INFORMATION a, b;
  if (!fileIdentity(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(open))), &a)) {
    return false;
  }
  HANDLE other = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const bool known = fileIdentity(other, &b);
  if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
  return known && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

void holdStandardStreams() {}

void ignoreBrokenPipes() {}

#else

bool isSameFile(std::FILE* open, const char* path) {
  struct stat a, b;
  return fstat(fileno(open), &a) == 0 && stat(path, &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void holdStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // The lowest free descriptor is this one.
      if (open("/dev/null", O_RDWR) != fd) return;
    }
  }
}

void ignoreBrokenPipes() { signal(SIGPIPE, SIG_IGN); }

#endif

namespace {

bool isTerminal(std::FILE* stream) {
#ifdef _WIN32
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

}  // namespace

std::FILE* messageStream(const char* inputName, const char* outputName) {
  if (!isSameFile(stdout, inputName) && !isSameFile(stdout, outputName)) return stdout;
  // Buffered as standard output would be: gap warnings may be many.
  std::setvbuf(stderr, nullptr, isTerminal(stderr) ? _IOLBF : _IOFBF, BUFSIZ);
  return stderr;
}

}  // namespace tarnwick
