#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>

#include "cli/output_guard.h"
#include "cli/platform.h"
#include "cli/win32.h"

namespace tarnwick {

namespace {

// Claimed by whoever cleans up first: the run's own failure path or the
// console handler, on any thread.
std::atomic<bool> armed{false};
static_assert(std::atomic<bool>::is_always_lock_free, "used from console handlers");

enum class Mode { none, replace, inPlace, standardOutput };

// Everything the console handler needs, set before the guard is armed.
struct Guard {
  Mode mode = Mode::none;
  HANDLE file = INVALID_HANDLE_VALUE;  // the handle stdio writes through
  HANDLE own = INVALID_HANDLE_VALUE;   // in place: our duplicate of it
  HANDLE mainThread = nullptr;
  bool existed = false;  // replace: there is an earlier file to replace
  bool regular = false;  // in place: a disk file, cut back on failure
  bool emptied = false;  // in place: emptied at open, whatever the run wrote
  LARGE_INTEGER startSize{};
  LARGE_INTEGER startOffset{};
  FILETIME lastWrite{};  // in place: its modification time before the run
};
Guard guard;

// Room for the longest path Windows knows, set aside before any handler runs.
wchar_t givenName[win32::kLongestPath];
wchar_t targetName[win32::kLongestPath];  // replace: the file to replace
wchar_t tempName[win32::kLongestPath];    // replace: the new file beside it

void cutBack() {
  if (!guard.regular || !(guard.emptied || outputWritten)) return;
  if (SetFilePointerEx(guard.own, guard.startSize, nullptr, FILE_BEGIN) &&
      SetEndOfFile(guard.own)) {
    SetFilePointerEx(guard.own, guard.startOffset, nullptr, FILE_BEGIN);
  }
  SetFileTime(guard.own, nullptr, nullptr, &guard.lastWrite);
}

// Takes back what the run wrote.
void cleanUp() {
  switch (guard.mode) {
    case Mode::none:
      return;
    case Mode::replace:
      DeleteFileW(tempName);
      return;
    case Mode::inPlace:
    case Mode::standardOutput:
      cutBack();
      return;
  }
}

void closeOwn() {
  if (guard.own != INVALID_HANDLE_VALUE) CloseHandle(guard.own);
  if (guard.mainThread != nullptr) CloseHandle(guard.mainThread);
  guard = Guard{};
}

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      break;
    default:
      return FALSE;
  }
  restoreConsole();
  if (!armed.exchange(false)) return FALSE;
  // This runs on a thread of its own: stop the pass before taking its
  // output away, so that no later write brings part of it back.
  if (guard.mainThread != nullptr) SuspendThread(guard.mainThread);
  // A new file still open goes when the process ends and its handle closes.
  cleanUp();
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

// The folder part of `path`, up to and with its last separator.
DWORD folderLength(const wchar_t* path) {
  DWORD length = 0;
  for (DWORD i = 0; path[i] != L'\0'; ++i) {
    if (path[i] == L'\\' || path[i] == L'/') length = i + 1;
  }
  return length;
}

// A hidden-by-convention name beside the target: ".NAME.tarnwick-XXXXXX".
bool nameTemp(unsigned attempt) {
  const DWORD folder = folderLength(targetName);
  const wchar_t* name = targetName + folder;
  DWORD nameLength = static_cast<DWORD>(lstrlenW(name));
  if (nameLength > 200) nameLength = 200;
  if (folder + nameLength + 24 >= win32::kLongestPath) return false;
  wchar_t* at = tempName;
  for (DWORD i = 0; i < folder; ++i) *at++ = targetName[i];
  *at++ = L'.';
  for (DWORD i = 0; i < nameLength; ++i) *at++ = name[i];
  for (const wchar_t* mark = L".tarnwick-"; *mark != L'\0'; ++mark) *at++ = *mark;
  unsigned value = (GetCurrentProcessId() << 12) ^ GetTickCount() ^ (attempt * 0x9E3779B9u);
  for (int i = 0; i < 6; ++i, value >>= 4) *at++ = L"0123456789abcdef"[value & 0xF];
  *at = L'\0';
  return true;
}

// Opens `name`'s file to learn what it is, following links.
HANDLE openToLookAt(const wchar_t* name) {
  return CreateFileW(name, FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// True when standard output is the file named `path`.
bool isStandardOutput() {
  BY_HANDLE_FILE_INFORMATION out, named;
  if (!win32::fileIdentity(GetStdHandle(STD_OUTPUT_HANDLE), &out)) return false;
  HANDLE file = openToLookAt(givenName);
  const bool known = win32::fileIdentity(file, &named);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return known && win32::sameIdentity(out, named);
}

// Sets up the guard for a file written in place through `fd`.
bool guardInPlace(int fd, Mode mode) {
  guard.mode = mode;
  guard.file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  const HANDLE self = GetCurrentProcess();
  if (!DuplicateHandle(self, guard.file, self, &guard.own, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    guard.own = INVALID_HANDLE_VALUE;
    return false;
  }
  guard.regular = GetFileType(guard.own) == FILE_TYPE_DISK;
  if (guard.regular) {
    const LARGE_INTEGER zero{};
    if (!GetFileTime(guard.own, nullptr, nullptr, &guard.lastWrite) ||
        !GetFileSizeEx(guard.own, &guard.startSize) ||
        !SetFilePointerEx(guard.own, zero, &guard.startOffset, FILE_CURRENT)) {
      return false;
    }
    if (mode == Mode::inPlace) {
      // A named output is emptied, as opening it for writing always has.
      guard.emptied = true;
      guard.startSize = zero;
      armed = true;
      if (!SetEndOfFile(guard.own)) return false;
    }
  }
  armed = true;
  return true;
}

// Opens `name` in place and guards it; -1 when it cannot.
int openInPlace(const wchar_t* name) {
  HANDLE file =
      CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(file);
    return -1;
  }
  if (guardInPlace(fd, Mode::inPlace)) return fd;
  _close(fd);
  return -1;
}

// Creates the new file beside the target; -1 with the last error set when
// the folder takes none.
int openReplacement() {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    if (!nameTemp(attempt)) return -1;
    // Shared for deletion, so that the console handler can take it away
    // while it is open.
    HANDLE file = CreateFileW(tempName, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return -1;
    }
    guard.mode = Mode::replace;
    guard.file = file;
    armed = true;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0) CloseHandle(file);
    return fd;
  }
  return -1;
}

// Finds what the output name leads to and opens it the way it can be
// written; -1 when it cannot.
int openGuarded() {
  if (isStandardOutput()) {
    const int fd = _dup(_fileno(stdout));
    return fd >= 0 && guardInPlace(fd, Mode::standardOutput) ? fd : -1;
  }
  HANDLE earlier = openToLookAt(givenName);
  BY_HANDLE_FILE_INFORMATION info{};
  if (earlier != INVALID_HANDLE_VALUE) {
    const bool disk = GetFileType(earlier) == FILE_TYPE_DISK;
    const bool known = win32::fileIdentity(earlier, &info);
    // The file a link finally leads to is the one replaced.
    const DWORD n = disk ? GetFinalPathNameByHandleW(earlier, targetName, win32::kLongestPath,
                                                     FILE_NAME_NORMALIZED)
                         : 0;
    CloseHandle(earlier);
    if (known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return -1;
    // Replacing a read-only file would get round its protection.
    if (known && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) return -1;
    if (!disk || !known || info.nNumberOfLinks > 1 || n == 0 || n >= win32::kLongestPath) {
      return openInPlace(givenName);
    }
    guard.existed = true;
  } else {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return -1;
    const DWORD n = GetFullPathNameW(givenName, win32::kLongestPath, targetName, nullptr);
    if (n == 0 || n >= win32::kLongestPath) return -1;
  }
  const int fd = openReplacement();
  if (fd >= 0 || !guard.existed || GetLastError() != ERROR_ACCESS_DENIED) return fd;
  // A folder that takes no new file: write the earlier file in place.
  return openInPlace(givenName);
}

// Puts the complete new file in place of the target once.
bool replaceOnce() {
  if (guard.existed && ReplaceFileW(targetName, tempName, nullptr,
                                    REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS,
                                    nullptr, nullptr)) {
    return true;
  }
  // A new name, or an earlier file gone meanwhile.
  return (!guard.existed || GetLastError() == ERROR_FILE_NOT_FOUND) &&
         MoveFileExW(tempName, targetName, MOVEFILE_REPLACE_EXISTING);
}

// Puts it in place, waiting out another program (another run, a virus
// scanner, an indexer) that holds the target open for a moment.
bool replaceTarget() {
  for (DWORD wait = 10; wait <= 640; wait *= 2) {
    if (replaceOnce()) return true;
    Sleep(wait);
  }
  return replaceOnce();
}

}  // namespace

std::FILE* openOutput(const char* path) {
  guard = Guard{};
  outputWritten = false;
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  if (!win32::widenPath(path, givenName, win32::kLongestPath)) return nullptr;
  const HANDLE self = GetCurrentProcess();
  if (!DuplicateHandle(self, GetCurrentThread(), self, &guard.mainThread, THREAD_SUSPEND_RESUME,
                       FALSE, 0)) {
    guard.mainThread = nullptr;
  }
  const int fd = openGuarded();
  std::FILE* output = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
  if (output == nullptr) {
    if (fd >= 0) _close(fd);
    if (armed.exchange(false)) cleanUp();
    closeOwn();
  }
  return output;
}

bool keepOutput(std::FILE* output) {
  bool kept = std::fclose(output) == 0;
  if (!armed.load()) return false;
  if (kept && guard.mode == Mode::replace) kept = replaceTarget();
  if (armed.exchange(false) && !kept) cleanUp();
  closeOwn();
  return kept;
}

void discardOutput(std::FILE* output) {
  std::fclose(output);
  if (armed.exchange(false)) cleanUp();
  closeOwn();
}

}  // namespace tarnwick
