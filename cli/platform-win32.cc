/*
 * Answers the front end's questions about streams, files and the console through the C runtime and
 * Win32 calls. File comparisons go from a stream to its Windows handle and compare identities with
 * the win32 helpers. useUtf8Console() saves the console's code page, and restoreConsole() puts it
 * back from the exit hook or the console event handler.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdlib>

#include "cli/platform.h"
#include "cli/win32.h"

namespace tarnwick {

namespace {

// The other name of isSameFile, converted; the front end runs on one thread.
wchar_t otherName[win32::kLongestPath];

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

bool slashQuestionIsHelp() { return true; }

LineEnd platformLineEnd() { return LineEnd::crlf; }

bool isSameFile(std::FILE* open, const char* path) {
  BY_HANDLE_FILE_INFORMATION a, b;
  if (!win32::fileIdentity(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(open))), &a) ||
      !win32::widenPath(path, otherName, win32::kLongestPath)) {
    return false;
  }
  // The wide call: the narrow one stops at 260 characters on some systems.
  HANDLE other = CreateFileW(otherName, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // A path that cannot be opened gives INVALID_HANDLE_VALUE, which fileIdentity() refuses, so it
  // counts as no match.
  const bool known = win32::fileIdentity(other, &b);
  if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
  return known && win32::sameIdentity(a, b);
}

std::FILE* openInput(const char* path) { return std::fopen(path, "rb"); }

std::FILE* openStandardInput() {
  const int fd = _dup(_fileno(stdin));
  if (fd < 0) return nullptr;
  // In text mode the runtime would turn CR LF into LF and end the input at Ctrl-Z.
  _setmode(fd, _O_BINARY);
  std::FILE* const file = _fdopen(fd, "rb");
  if (file == nullptr) _close(fd);
  return file;
}

bool standardOutputWasClosed() { return false; }

bool isSameStream(std::FILE* a, std::FILE* b) {
  const auto handle = [](std::FILE* f) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  };
  BY_HANDLE_FILE_INFORMATION ia, ib;
  // The disk check on `a` is enough: `b` must then share its identity.
  return GetFileType(handle(a)) == FILE_TYPE_DISK && win32::fileIdentity(handle(a), &ia) &&
         win32::fileIdentity(handle(b), &ib) && win32::sameIdentity(ia, ib);
}

bool isTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

// A folder does not open as a stdio file here.
bool isReadableFile(std::FILE*) { return true; }

bool holdStandardStreams() { return true; }

std::FILE* openConsole() { return stdout; }

bool namesClosedStandardStream(const char*) { return false; }

void ignoreWriteSignals() {}

void useUtf8Console() {
  if (!isConsole(STD_OUTPUT_HANDLE) && !isConsole(STD_ERROR_HANDLE)) return;
  const UINT previous = GetConsoleOutputCP();
  // The old page is saved only once the switch has worked, so restoreConsole() does nothing when
  // no page was replaced.
  if (previous == 0 || previous == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
  previousOutputCodePage = previous;
  std::atexit(restoreConsole);
  SetConsoleCtrlHandler(restoreOnConsoleEvent, TRUE);
}

void restoreConsole() {
  // The saved page is kept, so a second call just sets it again.
  if (previousOutputCodePage != 0) SetConsoleOutputCP(previousOutputCodePage);
}

}  // namespace tarnwick
