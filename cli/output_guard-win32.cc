// The output guard's system calls on Windows: a new file beside the output,
// deleted by the system should the process die, put in place with
// ReplaceFileW; console events as the ending events.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>

#include "cli/output_guard_system.h"
#include "cli/platform.h"
#include "cli/win32.h"

namespace tarnwick {
namespace guard {

namespace {

// The handles the guard holds, set before it is armed.
struct Files {
  HANDLE own = INVALID_HANDLE_VALUE;  // our duplicate of the output's handle
  HANDLE mainThread = nullptr;        // stopped before the console handler cleans up
  bool existed = false;               // replace: there is an earlier file to replace
  LARGE_INTEGER startSize{};          // in place: the length it had
  LARGE_INTEGER startOffset{};        // in place: where it was written from
  FILETIME lastWrite{};               // in place: its modification time before the run
};
Files files;

// Room for the longest path Windows knows, set aside before any handler runs.
wchar_t givenName[win32::kLongestPath];
wchar_t targetName[win32::kLongestPath];  // replace: the file to replace
wchar_t tempName[win32::kLongestPath];    // replace: the new file beside it

void stopMainThread() {
  // The handler runs on a thread of its own: stop the pass before taking
  // its output away, so that no later write brings part of it back.
  if (files.mainThread != nullptr) SuspendThread(files.mainThread);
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
  if (!takeBackOnEnding(stopMainThread)) return FALSE;
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

// Marks the new file to be deleted when its last handle closes, or takes
// the mark away again: a process killed outright (taskkill /F, a build
// cancelled) leaves nothing behind.
bool deleteOnClose(HANDLE file, bool on) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = on ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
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

// Keeps a handle of our own on `fd`'s file, which stdio closes with its
// stream.
bool holdOwnHandle(int fd) {
  const HANDLE self = GetCurrentProcess();
  const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (DuplicateHandle(self, file, self, &files.own, 0, FALSE, DUPLICATE_SAME_ACCESS)) return true;
  files.own = INVALID_HANDLE_VALUE;
  return false;
}

// Sets up the guard for a file written in place through `fd`.
bool guardInPlace(int fd, Mode mode) {
  state.mode = mode;
  if (!holdOwnHandle(fd)) return false;
  state.regular = GetFileType(files.own) == FILE_TYPE_DISK;
  if (state.regular) {
    const LARGE_INTEGER zero{};
    if (!GetFileTime(files.own, nullptr, nullptr, &files.lastWrite) ||
        !GetFileSizeEx(files.own, &files.startSize) ||
        !SetFilePointerEx(files.own, zero, &files.startOffset, FILE_CURRENT)) {
      return false;
    }
    if (mode == Mode::inPlace) {
      // A named output is emptied, as opening it for writing always has.
      state.emptied = true;
      files.startSize = zero;
      arm();
      if (!SetEndOfFile(files.own)) return false;
    }
  }
  arm();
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

// Creates the new file beside the target, marked for deletion until it is
// complete; -1 with the last error set when the folder takes none.
int openReplacement() {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    if (!nameTemp(attempt)) return -1;
    // Shared for deletion, so that the console handler can take it away
    // while it is open.
    HANDLE file = CreateFileW(tempName, GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return -1;
    }
    if (!deleteOnClose(file, true)) {
      // Never left behind: a file the system will not delete is not used.
      CloseHandle(file);
      DeleteFileW(tempName);
      SetLastError(ERROR_ACCESS_DENIED);
      return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
      CloseHandle(file);
      return -1;
    }
    if (!holdOwnHandle(fd)) {
      _close(fd);
      return -1;
    }
    state.mode = Mode::replace;
    arm();
    return fd;
  }
  return -1;
}

// Finds what the output name leads to and opens it the way it can be
// written; -1 when it cannot.
int openGuarded() {
  if (isStandardOutput()) {
    // A duplicate keeps the text mode the C runtime gave standard output:
    // the pass writes its own line ends, so it is made binary.
    const int fd = _dup(_fileno(stdout));
    if (fd >= 0) _setmode(fd, _O_BINARY);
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
    files.existed = true;
  } else {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return -1;
    const DWORD n = GetFullPathNameW(givenName, win32::kLongestPath, targetName, nullptr);
    if (n == 0 || n >= win32::kLongestPath) return -1;
  }
  const int fd = openReplacement();
  if (fd >= 0 || !files.existed || GetLastError() != ERROR_ACCESS_DENIED) return fd;
  // A folder that takes no new file: write the earlier file in place.
  return openInPlace(givenName);
}

// Puts the complete new file in place of the target once.
bool replaceOnce() {
  if (files.existed && ReplaceFileW(targetName, tempName, nullptr,
                                    REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS,
                                    nullptr, nullptr)) {
    return true;
  }
  // A new name, or an earlier file gone meanwhile; the move is on the disk
  // before it returns.
  return (!files.existed || GetLastError() == ERROR_FILE_NOT_FOUND) &&
         MoveFileExW(tempName, targetName, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

}  // namespace

void catchEndingEvents() {
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  const HANDLE self = GetCurrentProcess();
  if (!DuplicateHandle(self, GetCurrentThread(), self, &files.mainThread, THREAD_SUSPEND_RESUME,
                       FALSE, 0)) {
    files.mainThread = nullptr;
  }
}

// The console handler runs on a thread of its own; the guard's claim keeps
// it and the run apart.
void holdEndings() {}
void releaseEndings() {}

std::FILE* openFile(const char* path) {
  if (!win32::widenPath(path, givenName, win32::kLongestPath)) return nullptr;
  const int fd = openGuarded();
  std::FILE* output = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
  if (output == nullptr && fd >= 0) _close(fd);
  return output;
}

void wroteBytes(std::uint64_t) {}

bool syncData() { return FlushFileBuffers(files.own) != 0; }

bool putInPlace() {
  // From here until the replace a killed process leaves the new file; the
  // replace opens it by name, which a file marked for deletion refuses.
  if (!deleteOnClose(files.own, false)) return false;
  CloseHandle(files.own);
  files.own = INVALID_HANDLE_VALUE;
  // Waits out another program (another run, a virus scanner, an indexer)
  // that holds the target open for a moment.
  for (DWORD wait = 10; wait <= 640; wait *= 2) {
    if (replaceOnce()) return true;
    Sleep(wait);
  }
  return replaceOnce();
}

void removeNewFile() {
  // Marked for deletion, it goes as its last handle closes; once the mark
  // is taken away, by name.
  if (files.own == INVALID_HANDLE_VALUE) DeleteFileW(tempName);
}

void cutBack() {
  if (SetFilePointerEx(files.own, files.startSize, nullptr, FILE_BEGIN) &&
      SetEndOfFile(files.own)) {
    SetFilePointerEx(files.own, files.startOffset, nullptr, FILE_BEGIN);
  }
  SetFileTime(files.own, nullptr, nullptr, &files.lastWrite);
}

void releaseFiles() {
  if (files.own != INVALID_HANDLE_VALUE) CloseHandle(files.own);
  if (files.mainThread != nullptr) CloseHandle(files.mainThread);
  files = Files{};
}

}  // namespace guard
}  // namespace tarnwick
