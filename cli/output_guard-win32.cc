// The output guard's system calls on Windows: a new file beside the output,
// deleted by the system should the process die, put in place with
// ReplaceFileW; console events as the ending events.
#include <windows.h>

#include <cstddef>

#include "cli/output_guard_system.h"
#include "cli/platform.h"
#include "cli/win32.h"

namespace tarnwick {
namespace guard {

namespace {

// The handles one walk holds, set before the guard is armed; cleared
// before every walk.
struct Files {
  HANDLE own = INVALID_HANDLE_VALUE;  // the output, written directly
  bool deleteMarked = false;          // replace: the new file goes when `own` closes
  bool existed = false;               // replace: there is an earlier file to replace
  LARGE_INTEGER startSize{};          // in place: the length to cut back to
  LARGE_INTEGER startOffset{};        // in place: where it was written from
  FILETIME lastWrite{};               // in place: its modification time before the run
};
Files files;

HANDLE mainThread = nullptr;  // stopped before the console handler cleans up

// Room for the longest path Windows knows, set aside before any handler runs.
wchar_t givenName[win32::kLongestPath];
wchar_t targetName[win32::kLongestPath];  // replace: the file to replace
wchar_t tempName[win32::kLongestPath];    // replace: the new file beside it

void stopMainThread() {
  // The handler runs on a thread of its own: stop the pass before taking
  // its output away, so that no later write brings part of it back.
  if (mainThread != nullptr) SuspendThread(mainThread);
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

// Opens `name` to write it, as it is; the handle goes to files.own.
Outcome openExisting(const wchar_t* name) {
  files.own =
      CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return files.own != INVALID_HANDLE_VALUE ? Outcome::ok : Outcome::failed;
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

Walk walked(Found found) { return {Outcome::ok, found}; }

}  // namespace

bool startOutput(const char* path) {
  files = Files{};
  return win32::widenPath(path, givenName, win32::kLongestPath);
}

Walk walk() {
  if (isStandardOutput()) return walked(Found::standardOutput);
  HANDLE earlier = openToLookAt(givenName);
  if (earlier == INVALID_HANDLE_VALUE) {
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return {};
    const DWORD n = GetFullPathNameW(givenName, win32::kLongestPath, targetName, nullptr);
    if (n == 0 || n >= win32::kLongestPath) return {};
    return walked(Found::freeName);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool disk = GetFileType(earlier) == FILE_TYPE_DISK;
  const bool known = win32::fileIdentity(earlier, &info);
  // The file a link finally leads to is the one replaced.
  const DWORD n = disk ? GetFinalPathNameByHandleW(earlier, targetName, win32::kLongestPath,
                                                   FILE_NAME_NORMALIZED)
                       : 0;
  CloseHandle(earlier);
  if (!disk) return walked(Found::device);
  if (known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return walked(Found::folder);
  if (known && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
    return walked(Found::readOnlyFile);
  }
  if (!known || info.nNumberOfLinks > 1 || n == 0 || n >= win32::kLongestPath) {
    return walked(Found::linkedFile);
  }
  return walked(Found::file);
}

// ReplaceFileW asks at the end whether the earlier file may be replaced.
Outcome claimEarlier() {
  files.existed = true;
  return Outcome::ok;
}

Outcome createNewFile() {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    if (!nameTemp(attempt)) return Outcome::failed;
    // Shared for deletion, so that the console handler can take it away
    // while it is open.
    HANDLE file = CreateFileW(tempName, GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS) continue;
      return error == ERROR_ACCESS_DENIED ? Outcome::folderRefuses : Outcome::failed;
    }
    if (!deleteOnClose(file, true)) {
      // Never left behind: a file the system will not delete is not used.
      CloseHandle(file);
      DeleteFileW(tempName);
      return Outcome::folderRefuses;
    }
    files.own = file;
    files.deleteMarked = true;
    return Outcome::ok;
  }
  return Outcome::failed;
}

Outcome openInPlace() { return openExisting(givenName); }

// Never asked for: Windows reports no append-only folder.
Outcome createInPlace() { return Outcome::failed; }

// Never asked for: a dangling link walks as a free name, which the new
// file's move replaces.
Outcome createThroughLink() { return Outcome::failed; }

Outcome openStandardOutput() {
  const HANDLE self = GetCurrentProcess();
  if (DuplicateHandle(self, GetStdHandle(STD_OUTPUT_HANDLE), self, &files.own, 0, FALSE,
                      DUPLICATE_SAME_ACCESS)) {
    return Outcome::ok;
  }
  files.own = INVALID_HANDLE_VALUE;
  return Outcome::failed;
}

InPlaceFile lookInPlace(bool, bool standardOutput) {
  if (GetFileType(files.own) != FILE_TYPE_DISK) return {false, false};
  const LARGE_INTEGER zero{};
  const bool known = GetFileTime(files.own, nullptr, nullptr, &files.lastWrite) &&
                     GetFileSizeEx(files.own, &files.startSize) &&
                     SetFilePointerEx(files.own, zero, &files.startOffset, FILE_CURRENT);
  // A named output is emptied: that is what it goes back to.
  if (!standardOutput) files.startSize = zero;
  return {true, known};
}

bool emptyFile() { return SetEndOfFile(files.own) != 0; }

void catchEndingEvents() {
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  const HANDLE self = GetCurrentProcess();
  if (mainThread == nullptr && !DuplicateHandle(self, GetCurrentThread(), self, &mainThread,
                                                THREAD_SUSPEND_RESUME, FALSE, 0)) {
    mainThread = nullptr;
  }
}

// The console handler runs on a thread of its own; the guard's claim keeps
// it and the run apart.
void holdEndings() {}
void releaseEndings() {}

bool writeBytes(const char* data, std::size_t size, bool) {
  while (size > 0) {
    const DWORD step = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD done = 0;
    if (!WriteFile(files.own, data, step, &done, nullptr) || done == 0) return false;
    data += done;
    size -= done;
  }
  return true;
}

bool syncData() { return FlushFileBuffers(files.own) != 0; }

// Any failure may be another program holding the target for a moment (a
// virus scanner, an indexer, another run): the guard tries again.
Outcome putInPlace() {
  // From here until the replace a killed process leaves the new file; the
  // replace opens it by name, which a file marked for deletion refuses.
  if (files.deleteMarked) {
    if (!deleteOnClose(files.own, false)) return Outcome::failed;
    files.deleteMarked = false;
    CloseHandle(files.own);
    files.own = INVALID_HANDLE_VALUE;
  }
  return replaceOnce() ? Outcome::ok : Outcome::busy;
}

void pause(unsigned milliseconds) { Sleep(milliseconds); }

void removeNewFile() {
  // Marked for deletion, it goes as its last handle closes; once the mark
  // is taken away, by name.
  if (!files.deleteMarked) DeleteFileW(tempName);
}

void cutBack(bool) {
  if (SetFilePointerEx(files.own, files.startSize, nullptr, FILE_BEGIN) &&
      SetEndOfFile(files.own)) {
    SetFilePointerEx(files.own, files.startOffset, nullptr, FILE_BEGIN);
  }
  SetFileTime(files.own, nullptr, nullptr, &files.lastWrite);
}

void releaseFiles() {
  if (files.own != INVALID_HANDLE_VALUE) CloseHandle(files.own);
  files = Files{};
}

}  // namespace guard
}  // namespace tarnwick
