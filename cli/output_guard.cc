#include "cli/output_guard.h"

#include "cli/files.h"

#include <atomic>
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

namespace {

// Claimed by whoever cleans up first: the run's own failure path or a
// signal handler, on any thread.
std::atomic<bool> armed{false};
static_assert(std::atomic<bool>::is_always_lock_free, "used from signal handlers");

}  // namespace

#ifdef _WIN32

namespace {

// Everything the console handler needs, set before the guard is armed.
struct Guard {
  HANDLE file = INVALID_HANDLE_VALUE;   // our own duplicate of the output's handle
  HANDLE stdioFile = INVALID_HANDLE_VALUE;  // the handle stdio writes through
  HANDLE mainThread = nullptr;
  bool regular = false;
  BY_HANDLE_FILE_INFORMATION identity{};
};
Guard guard;

bool sameIdentity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

void emptyFile() {
  LARGE_INTEGER zero{};
  if (SetFilePointerEx(guard.file, zero, nullptr, FILE_BEGIN)) SetEndOfFile(guard.file);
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
constexpr DWORD kLongestPath = 32768;
wchar_t givenName[kLongestPath];
wchar_t finalName[kLongestPath];

// True when the file behind `named` is known by the very name the run was
// given, not reached through a link that Windows does not show as a reparse
// point (such as a POSIX symbolic link under wine).
bool reachedByItsOwnName(HANDLE named) {
  const DWORD n = GetFinalPathNameByHandleW(named, finalName, kLongestPath, FILE_NAME_NORMALIZED);
  if (n == 0 || n >= kLongestPath) return false;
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
  if (GetFileInformationByHandle(named, &now) && sameIdentity(now, guard.identity) &&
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
  if (guard.regular) {
    emptyFile();
    CloseHandle(guard.stdioFile);
    CloseHandle(guard.file);
    removeIfStillOurs();
  }
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

}  // namespace

void guardOutput(std::FILE* output, const char* path) {
  // The name as Windows reads it: the ANSI code page, UTF-8 by our manifest.
  if (MultiByteToWideChar(CP_ACP, 0, path, -1, givenName, kLongestPath) == 0) {
    givenName[0] = L'\0';
  }
  guard.stdioFile = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(output)));
  const HANDLE self = GetCurrentProcess();
  if (!DuplicateHandle(self, guard.stdioFile, self, &guard.file, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    guard.file = INVALID_HANDLE_VALUE;
    return;
  }
  guard.regular = GetFileType(guard.file) == FILE_TYPE_DISK &&
                  GetFileInformationByHandle(guard.file, &guard.identity);
  if (!DuplicateHandle(self, GetCurrentThread(), self, &guard.mainThread,
                       THREAD_SUSPEND_RESUME, FALSE, 0)) {
    guard.mainThread = nullptr;
  }
  armed = true;
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void keepOutput() {
  if (armed.exchange(false)) CloseHandle(guard.file);
}

void discardOutput() {
  if (!armed.exchange(false)) return;
  if (guard.regular) {
    // The front end has closed its stdio stream, whose handle denies
    // deletion; with ours closed too the path can go.
    emptyFile();
    CloseHandle(guard.file);
    removeIfStillOurs();
  } else {
    CloseHandle(guard.file);
  }
}

#else

namespace {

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

#endif

}  // namespace tarnwick
