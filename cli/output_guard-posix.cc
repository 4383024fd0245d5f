#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cli/ending_signals.h"
#include "cli/output_guard.h"

namespace tarnwick {

namespace {

// Claimed by whoever cleans up first: the run's own failure path or a
// signal handler.
std::atomic<bool> armed{false};
static_assert(std::atomic<bool>::is_always_lock_free, "used from signal handlers");

enum class Mode {
  none,            // nothing to take back
  replace,         // a new file, renamed over the name when complete
  inPlace,         // a file opened by its name and written over
  standardOutput,  // the run's own standard output
};

// The longest name of one folder entry, with its terminator.
constexpr std::size_t kNameSize = 256;

// Everything the signal handler needs, set while the signals are blocked.
struct Guard {
  Mode mode = Mode::none;
  int fd = -1;                // the output, ours until the guard lets go
  int folder = -1;            // replace: the folder the result goes into
  char name[kNameSize] = {};  // replace: its name there
  char temp[kNameSize] = {};  // replace: the new file's name while it has one
  bool tempNamed = false;     // replace: `temp` names the new file
  bool regular = false;       // in place: a regular file, cut back on failure
  bool emptied = false;       // in place: emptied at open, whatever the run wrote
  off_t startSize = 0;        // in place: the length it had
  off_t startOffset = -1;     // in place: the offset it was written from, if any
  struct timespec mtime {};   // in place: its modification time before the run
};
Guard guard;

sigset_t guardedSet;

// Only async-signal-safe calls from here on.
void cleanUp() {
  switch (guard.mode) {
    case Mode::none:
      return;
    case Mode::replace:
      // An unnamed new file goes by itself once its descriptor closes.
      if (guard.tempNamed) unlinkat(guard.folder, guard.temp, 0);
      guard.tempNamed = false;
      return;
    case Mode::inPlace:
    case Mode::standardOutput:
      if (!guard.regular || !(guard.emptied || outputWritten)) return;
      // Cut back to what it held, and put the shared offset back where the
      // shell left it; then its time, so that make takes it for out of date.
      if (ftruncate(guard.fd, guard.startSize) == 0 && guard.startOffset >= 0) {
        lseek(guard.fd, guard.startOffset, SEEK_SET);
      }
      const struct timespec times[2] = {{0, UTIME_OMIT}, guard.mtime};
      futimens(guard.fd, times);
      return;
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
  SignalsBlocked() { pthread_sigmask(SIG_BLOCK, &guardedSet, &old_); }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

// Calls `visit` with each guarded signal.
template <typename Visit>
void forEachGuardedSignal(Visit visit) {
  for (int s : kEndingSignals) visit(s);
#if defined(__SIGRTMIN) && defined(__SIGRTMAX)
  // The real-time signals by the kernel's numbers. The C library keeps the
  // first few for itself and refuses them, which does no harm here; asking
  // it which they are (SIGRTMIN) would cost every start-up two lookups.
  for (int s = __SIGRTMIN; s <= __SIGRTMAX; ++s) visit(s);
#elif defined(SIGRTMIN)
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) visit(s);
#endif
}

// Every guarded signal goes to onSignal, which holds back the others while
// it cleans up; those ignored at start stay ignored.
void catchGuardedSignals() {
  sigemptyset(&guardedSet);
  forEachGuardedSignal([](int s) { sigaddset(&guardedSet, s); });
  struct sigaction action {};
  action.sa_handler = onSignal;
  action.sa_mask = guardedSet;
  forEachGuardedSignal([&action](int s) {
    struct sigaction was;
    if (sigaction(s, nullptr, &was) == 0 && was.sa_handler != SIG_IGN) {
      sigaction(s, &action, nullptr);
    }
  });
}

// Where the last slash of `text` is: written out, as each library function
// the tool uses costs every start-up a symbol lookup.
char* lastSlash(char* text) {
  char* slash = nullptr;
  for (; *text != '\0'; ++text) {
    if (*text == '/') slash = text;
  }
  return slash;
}

// The file that `path` finally names, following symbolic links: the folder
// it is in (opened, or -1) and its name there (in `name`). `found` is its
// status, or all zero when there is no such file yet.
struct Target {
  int folder = -1;
  struct stat found {};
  bool exists = false;
};

// Opens the folder part of `path` (up to its last slash) from `from`.
int openFolderOf(int from, char* path, char** last) {
  char* slash = lastSlash(path);
  if (slash == nullptr) {
    *last = path;
    return from == AT_FDCWD ? openat(AT_FDCWD, ".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                            : fcntl(from, F_DUPFD_CLOEXEC, 0);
  }
  *last = slash + 1;
  const char kept = slash[1];
  slash[1] = '\0';
  const int folder = openat(from, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  slash[1] = kept;
  return folder;
}

bool findTarget(const char* path, Target* target, char (&name)[kNameSize]) {
  // Links are followed as the system does, 40 at most.
  const std::size_t room = 4096;
  Block text = allocateBlock(room + 1);
  const std::size_t pathLength = std::strlen(path);
  if (text == nullptr || pathLength > room) return false;
  std::memcpy(text.get(), path, pathLength + 1);
  int folder = AT_FDCWD;
  for (int hops = 0; hops <= 40; ++hops) {
    char* last = nullptr;
    const int next = openFolderOf(folder, text.get(), &last);
    if (folder != AT_FDCWD) close(folder);
    folder = next;
    const std::size_t length = std::strlen(last);
    if (folder < 0 || length == 0 || length >= kNameSize) break;
    if (fstatat(folder, last, &target->found, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) break;
      target->found = {};
      target->exists = false;
    } else if (S_ISLNK(target->found.st_mode)) {
      const ssize_t n = readlinkat(folder, last, text.get(), room);
      if (n <= 0 || static_cast<std::size_t>(n) >= room) break;
      text.get()[n] = '\0';
      continue;
    } else {
      target->exists = true;
    }
    std::memcpy(name, last, length + 1);
    target->folder = folder;
    return true;
  }
  if (folder >= 0 && folder != AT_FDCWD) close(folder);
  return false;
}

// `digits` hex digits of `value` at `at`.
char* putHex(char* at, unsigned long long value, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    at[i] = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  }
  return at + digits;
}

// A hidden name for the new file beside the output: ".NAME.tarnwick-XXXXXX",
// NAME cut to fit.
unsigned long long tempState = 0;

void nameTemp() {
  if (tempState == 0) {
    // The process and where its stack was placed: unique enough to start
    // from, as O_EXCL and link() refuse a name that is taken.
    const int here = 0;
    tempState = static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&here)) ^
                (static_cast<unsigned long long>(getpid()) << 32);
  }
  tempState = tempState * 6364136223846793005ULL + 1442695040888963407ULL;
  constexpr char kMark[] = ".tarnwick-";
  constexpr std::size_t kRoom = kNameSize - 1 - 1 - (sizeof kMark - 1) - 6;
  std::size_t length = std::strlen(guard.name);
  if (length > kRoom) length = kRoom;
  char* at = guard.temp;
  *at++ = '.';
  std::memcpy(at, guard.name, length);
  at += length;
  std::memcpy(at, kMark, sizeof kMark - 1);
  at += sizeof kMark - 1;
  *putHex(at, tempState >> 40, 6) = '\0';
}

// The new file for the replace path, unnamed where the file system can, or
// under a hidden name, with the guard armed over it; -1 with errno set when
// the folder takes no new file.
int createNewFile(mode_t mode) {
  const int fd = openat(guard.folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd >= 0) {
    SignalsBlocked blocked;
    guard.fd = fd;
    guard.mode = Mode::replace;
    armed = true;
    return fd;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
  for (int tries = 0; tries < 100; ++tries) {
    SignalsBlocked blocked;
    nameTemp();
    const int named = openat(guard.folder, guard.temp,
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (named >= 0) {
      guard.fd = named;
      guard.mode = Mode::replace;
      guard.tempNamed = true;
      armed = true;
      return named;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Gives the unnamed new file a hidden name beside the output.
bool nameNewFile() {
  // "/proc/self/fd/" and the descriptor in decimal.
  char proc[32] = "/proc/self/fd/";
  char digits[16];
  int n = 0;
  for (unsigned v = static_cast<unsigned>(guard.fd); n == 0 || v != 0; v /= 10) {
    digits[n++] = static_cast<char>('0' + v % 10);
  }
  char* at = proc + 14;
  while (n > 0) *at++ = digits[--n];
  *at = '\0';
  for (int tries = 0; tries < 100; ++tries) {
    nameTemp();
    // Without CAP_DAC_READ_SEARCH an empty path may be refused; /proc then
    // names the descriptor.
    if (linkat(guard.fd, "", guard.folder, guard.temp, AT_EMPTY_PATH) == 0 ||
        (errno != EEXIST &&
         linkat(AT_FDCWD, proc, guard.folder, guard.temp, AT_SYMLINK_FOLLOW) == 0)) {
      guard.tempNamed = true;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// The new file takes the earlier one's owner, group and permission bits,
// where the process may set them.
void takeOverAttributes(int fd, const struct stat& earlier) {
  struct stat made;
  if (fstat(fd, &made) == 0 && (made.st_uid != earlier.st_uid || made.st_gid != earlier.st_gid)) {
    // Not allowed to give the file away: the group alone, if that is.
    if (fchown(fd, earlier.st_uid, earlier.st_gid) != 0 &&
        fchown(fd, static_cast<uid_t>(-1), earlier.st_gid) != 0) {
      // Then it stays ours, as a file we create would be.
    }
  }
  fchmod(fd, earlier.st_mode & 07777);
}

// True when the process may not rename over `target` although it may write
// it: a sticky folder, such as /tmp, whose file is another user's.
bool stickyAndNotOurs(const Target& target) {
  struct stat folder;
  const uid_t me = geteuid();
  return me != 0 && fstat(target.folder, &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 &&
         target.found.st_uid != me && folder.st_uid != me;
}

// Opens the replace path's new file; -1 with errno set when it cannot.
int openReplacement(const Target& target) {
  const int fd = createNewFile(target.exists ? 0600 : 0666);
  if (fd >= 0 && target.exists) takeOverAttributes(fd, target.found);
  return fd;
}

// An in-place output is only written when a failure can be made to show:
// a regular file must let the run set its time back (its owner, or
// CAP_FOWNER; never an append-only file) and, as standard output, be cut
// back to where the run began.
bool canTakeBack(int fd, const struct stat& s, bool standardOutput) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, s.st_mtim};
  if (futimens(fd, times) != 0) return false;
  if (!standardOutput) return true;
#ifdef FS_IOC_GETFLAGS
  int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0) return false;
#endif
  // Opened read-write inside its data (1<>file): what the run wrote over
  // could not be put back.
  const int status = fcntl(fd, F_GETFL);
  return status != -1 && ((status & O_APPEND) != 0 || lseek(fd, 0, SEEK_CUR) >= s.st_size);
}

// Sets up the guard for `fd`, opened in place; false when it cannot be
// written safely.
bool guardInPlace(int fd, bool standardOutput) {
  struct stat s;
  if (fstat(fd, &s) != 0) return false;
  SignalsBlocked blocked;
  guard.fd = fd;
  guard.mode = standardOutput ? Mode::standardOutput : Mode::inPlace;
  guard.regular = S_ISREG(s.st_mode);
  if (guard.regular) {
    if (!canTakeBack(fd, s, standardOutput)) return false;
    guard.mtime = s.st_mtim;
    guard.startSize = s.st_size;
    guard.startOffset = lseek(fd, 0, SEEK_CUR);
    if (!standardOutput) {
      // A named output is emptied, as opening it for writing always has.
      guard.emptied = true;
      guard.startSize = 0;
      armed = true;
      if (ftruncate(fd, 0) != 0) return false;
    }
  }
  armed = true;
  return true;
}

bool isStandardOutput(const char* path) {
  struct stat out, named;
  return fstat(STDOUT_FILENO, &out) == 0 && fstatat(AT_FDCWD, path, &named, 0) == 0 &&
         out.st_dev == named.st_dev && out.st_ino == named.st_ino;
}

// Lets go of the guard's descriptors.
void release() {
  if (guard.fd >= 0) close(guard.fd);
  if (guard.folder >= 0) close(guard.folder);
  guard = Guard{};
}

// Opens the output's descriptor and sets up the guard; -1 when it cannot.
int openGuarded(const char* path) {
  // A name for the run's own standard output (the same device and inode,
  // nothing looser) is written through it, where the shell left it.
  if (isStandardOutput(path)) {
    const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    return fd >= 0 && guardInPlace(fd, true) ? fd : -1;
  }
  Target target;
  if (!findTarget(path, &target, guard.name)) return -1;
  guard.folder = target.folder;
  const bool regular = !target.exists || S_ISREG(target.found.st_mode);
  if (target.exists && S_ISDIR(target.found.st_mode)) return -1;
  // Replacing a file the run may not write would get round its permissions.
  if (regular && target.exists && faccessat(guard.folder, guard.name, W_OK, AT_EACCESS) != 0) {
    return -1;
  }
  if (regular && (!target.exists || target.found.st_nlink == 1) && !stickyAndNotOurs(target)) {
    const int fd = openReplacement(target);
    if (fd >= 0) return fd;
    // A folder that takes no new file: write in place, if there is a file.
    if (errno != EACCES && errno != EPERM && errno != EROFS) return -1;
  }
  // The signals are let through while it opens: a FIFO waits here for its
  // reader, and nothing has changed yet.
  const int fd = openat(guard.folder, guard.name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0 && guardInPlace(fd, false)) return fd;
  if (fd >= 0 && guard.fd != fd) close(fd);
  return -1;
}

}  // namespace

std::FILE* openOutput(const char* path) {
  guard = Guard{};
  outputWritten = false;
  catchGuardedSignals();
  std::FILE* output = nullptr;
  const int fd = openGuarded(path);
  if (fd >= 0) {
    // stdio gets a descriptor of its own; the guard's stays open until the
    // run ends.
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    output = own >= 0 ? fdopen(own, "wb") : nullptr;
    if (output == nullptr && own >= 0) close(own);
  }
  if (output == nullptr) {
    SignalsBlocked blocked;
    if (armed.exchange(false)) cleanUp();
    release();
  }
  return output;
}

bool keepOutput(std::FILE* output) {
  bool kept = std::fclose(output) == 0;
  SignalsBlocked blocked;
  if (!armed.exchange(false)) return false;
  if (kept && guard.mode == Mode::replace) {
    kept = (guard.tempNamed || nameNewFile()) &&
           renameat(guard.folder, guard.temp, guard.folder, guard.name) == 0;
    if (kept) guard.tempNamed = false;
  }
  if (!kept) cleanUp();
  release();
  return kept;
}

void discardOutput(std::FILE* output) {
  std::fclose(output);
  SignalsBlocked blocked;
  if (armed.exchange(false)) cleanUp();
  release();
}

}  // namespace tarnwick
