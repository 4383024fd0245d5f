#include <io.h>
#include <windows.h>

#include <atomic>

#include "cli/files.h"
#include "cli/output_guard.h"
#include "cli/win32.h"

namespace tarnwick {

namespace {

// Claimed by whoever cleans up first: the run's own failure path or a
// signal handler, on any thread.
std::atomic<bool> armed{false};
static_assert(std::atomic<bool>::is_always_lock_free, "used from signal handlers");

// Everything the console handler needs, set before the guard is armed.
struct Guard {
  HANDLE file = INVALID_HANDLE_VALUE;   // our own duplicate of the output's handle
  HANDLE stdioFile = INVALID_HANDLE_VALUE;  // the handle stdio writes through
  HANDLE mainThread = nullptr;
  bool regular = false;         // a disk file whose identity is known
  bool standardOutput = false;  // reached as standard output: never removed
  BY_HANDLE_FILE_INFORMATION identity{};
  LARGE_INTEGER startSize{};    // its length when the run began
  LARGE_INTEGER startOffset{};  // where the run began writing
};
Guard guard;

// Cuts the file back to what it held and puts its offset back.
void cutBack() {
  if (guard.file == INVALID_HANDLE_VALUE || !guard.regular) return;
  if (SetFilePointerEx(guard.file, guard.startSize, nullptr, FILE_BEGIN) &&
      SetEndOfFile(guard.file)) {
    SetFilePointerEx(guard.file, guard.startOffset, nullptr, FILE_BEGIN);
  }
}

void closeOurs() {
  if (guard.file != INVALID_HANDLE_VALUE) CloseHandle(guard.file);
  guard.file = INVALID_HANDLE_VALUE;
}

// The last part of a path, after its last separator.
const wchar_t* lastPart(const wchar_t* path) {
  const wchar_t* part = path;
  for (const wchar_t* c = path; *c != L'\0'; ++c) {
    if (*c == L'\\' || *c == L'/' || *c == L':') part = c + 1;
  }
  return part;
}

// Room for the longest path Windows knows, set aside before any handler runs.
wchar_t givenName[win32::kLongestPath];
wchar_t finalName[win32::kLongestPath];

// True when the file behind `named` is known by the very name the run was
// given, not reached through a link that Windows does not show as a reparse
// point (such as a POSIX symbolic link under wine).
bool reachedByItsOwnName(HANDLE named) {
  const DWORD n = GetFinalPathNameByHandleW(named, finalName, win32::kLongestPath,
                                            FILE_NAME_NORMALIZED);
  if (n == 0 || n >= win32::kLongestPath) return false;
  return CompareStringOrdinal(lastPart(givenName), -1, lastPart(finalName), -1, TRUE) ==
         CSTR_EQUAL;
}

// Deletes the path itself, never what a link points at, and only while it is
// still the file the run opened. Every other handle to the file must be
// closed: stdio opens files without sharing their deletion.
void removeIfStillOurs() {
  if (givenName[0] == L'\0') return;
  HANDLE named = CreateFileW(givenName, DELETE | FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION now;
  if (win32::fileIdentity(named, &now) && win32::sameIdentity(now, guard.identity) &&
      !(now.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
      reachedByItsOwnName(named)) {
    FILE_DISPOSITION_INFO dispose{TRUE};
    SetFileInformationByHandle(named, FileDispositionInfo, &dispose, sizeof dispose);
  }
  CloseHandle(named);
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
  cutBack();
  if (guard.regular && !guard.standardOutput) {
    CloseHandle(guard.stdioFile);
    closeOurs();
    removeIfStillOurs();
  }
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

}  // namespace

void blockGuardedSignals() {}

void unblockGuardedSignals() {}

bool guardOutput(std::FILE* output, const char* path, bool standardOutput) {
  guard = Guard{};
  guard.standardOutput = standardOutput;
  // The name as Windows reads it: the ANSI code page, UTF-8 by our manifest.
  win32::widenPath(path, givenName, win32::kLongestPath);
  guard.stdioFile = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(output)));
  const bool disk = GetFileType(guard.stdioFile) == FILE_TYPE_DISK;
  guard.regular = disk && win32::fileIdentity(guard.stdioFile, &guard.identity);
  if (guard.regular) {
    const LARGE_INTEGER zero{};
    GetFileSizeEx(guard.stdioFile, &guard.startSize);
    SetFilePointerEx(guard.stdioFile, zero, &guard.startOffset, FILE_CURRENT);
  }
  const HANDLE self = GetCurrentProcess();
  if (!DuplicateHandle(self, guard.stdioFile, self, &guard.file, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    guard.file = INVALID_HANDLE_VALUE;
  }
  if (!DuplicateHandle(self, GetCurrentThread(), self, &guard.mainThread,
                       THREAD_SUSPEND_RESUME, FALSE, 0)) {
    guard.mainThread = nullptr;
  }
  armed = true;
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  return guard.file != INVALID_HANDLE_VALUE && (guard.regular || !disk);
}

void keepOutput() {
  if (armed.exchange(false)) closeOurs();
}

void discardOutput() {
  if (!armed.exchange(false)) return;
  // The front end has closed its stdio stream, whose handle denies
  // deletion; with ours closed too the path can go.
  cutBack();
  closeOurs();
  if (guard.regular && !guard.standardOutput) removeIfStillOurs();
}

}  // namespace tarnwick
