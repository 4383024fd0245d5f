#include "cli/files.h"

#include <cerrno>
#include <cstdlib>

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

std::wstring widePath(const char* path) {
  const int n = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
  std::wstring wide(n > 0 ? static_cast<std::size_t>(n) : 1, L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, path, -1, wide.data(), n);
  wide.resize(wide.size() - 1);
  return wide;
}

bool isSameFile(std::FILE* open, const char* path) {
  BY_HANDLE_FILE_INFORMATION a, b;
  if (!fileIdentity(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(open))), &a)) {
    return false;
  }
  // The wide call: the narrow one stops at 260 characters on some systems.
  const std::wstring wide = widePath(path);
  HANDLE other = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const bool known = fileIdentity(other, &b);
  if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
  return known && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

void holdStandardStreams() {}

void ignoreBrokenPipes() {}

namespace {

UINT previousOutputCodePage = 0;  // 0: left as it was

BOOL WINAPI restoreOnConsoleEvent(DWORD) {
  restoreConsole();
  return FALSE;  // and on to the default: the process ends
}

bool isConsole(DWORD stream) {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(stream), &mode) != 0;
}

}  // namespace

void useUtf8Console() {
  if (!isConsole(STD_OUTPUT_HANDLE) && !isConsole(STD_ERROR_HANDLE)) return;
  const UINT previous = GetConsoleOutputCP();
  if (previous == 0 || previous == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
  previousOutputCodePage = previous;
  std::atexit(restoreConsole);
  SetConsoleCtrlHandler(restoreOnConsoleEvent, TRUE);
}

void restoreConsole() {
  if (previousOutputCodePage != 0) SetConsoleOutputCP(previousOutputCodePage);
}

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

void useUtf8Console() {}

void restoreConsole() {}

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
