// The output guard's system calls on POSIX systems (Linux first): the
// output name walked by the kernel, a new file beside it renamed over it,
// signals as the ending events.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>  // renameat2
#include <cstring>

#include "cli/ending_signals.h"
#include "cli/output_guard_system.h"
#include "srec/io.h"

namespace tarnwick {
namespace guard {

namespace {

// The longest name of one folder entry, with its terminator.
constexpr std::size_t kNameSize = 256;

// How often a name that changes while it is looked at is looked at again.
constexpr int kLooks = 16;

// Write-back is started each time this much more has been written.
constexpr std::uint64_t kWriteBackStep = std::uint64_t{8} << 20;

// The output's name, for every walk; it outlives the run (argv).
const char* outputPath = nullptr;

// The file the run made through the user's dangling link, if any: a later
// walk finds it as the file to replace, and it goes again on failure.
struct stat madeThroughLink {};

// What one walk found and the files it holds, set while the signals are
// held back; cleared before every walk.
struct Files {
  int fd = -1;                // the output, written directly
  int earlier = -1;           // replace: the earlier file, opened (not written)
                              // for the kernel's verdict and closed only once
                              // replaced, so that a watcher told of its close
                              // finds the result
  int folder = -1;            // the folder the name is in, once walked to
  char name[kNameSize] = {};  // the name there
  char temp[kNameSize] = {};  // the new file's hidden name while it has one
  bool tempNamed = false;     // `temp` names the new file
  bool freeName = false;      // the name was free at the walk, and is taken
                              // only by a call that fails if anything
                              // appeared there since
  struct stat probed {};      // what the kernel's walk of the name reached (replace:
                              // the earlier file as claimed)
  bool madeEarlier = false;   // replace: the earlier file is the one made
                              // through the user's link, and goes on failure
  off_t startSize = 0;        // in place: the length to cut back to
  off_t startOffset = -1;     // in place: the offset it was written from, if any
  struct timespec mtime {};   // in place: its modification time before the run
  std::uint64_t written = 0;  // bytes written so far
  std::uint64_t pushed = 0;   // of which write-back has been started for
};
Files files;

sigset_t guardedSet;
sigset_t savedMask;

extern "C" void onSignal(int signal) {
  const int savedErrno = errno;
  takeBackOnEnding(nullptr);
  // End as the signal would: it is blocked while we are here, so it stays
  // pending until the handler returns and then takes its default course.
  // Its mask zeroed is the empty set (sigemptyset() would cost every
  // start-up a symbol lookup, as each libc function the tool imports does).
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigaction(signal, &fallback, nullptr);
  raise(signal);
  errno = savedErrno;
}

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

bool sameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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

// Opens the folder part of `path` (up to its last slash) from `from`, by
// the kernel's walk; `last` is set to the name after it.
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

// The folder entry that `path` finally leads to, for a name the kernel has
// already walked (so it has allowed each link on the way): the folder
// (opened), the entry's name there (in files.name) and its status.
struct Target {
  int folder = -1;
  struct stat found {};
  bool exists = false;
};

// Follows the links of `path` to the entry they end at, as the kernel does,
// 40 at most; false when they lead nowhere a folder names (a descriptor
// link of /proc to a pipe or a removed file is no text to follow).
bool findTarget(const char* path, Target* target) {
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
    std::memcpy(files.name, last, length + 1);
    target->folder = folder;
    return true;
  }
  if (folder >= 0 && folder != AT_FDCWD) close(folder);
  return false;
}

// Another user's file in a sticky folder that others may write, such as
// /tmp, that is not the folder owner's either: planted there for the run to
// write. The kernel refuses it under fs.protected_regular; the run refuses
// it always, rather than hand the result to whoever planted it.
bool isPlanted(int folder, const struct stat& file) {
  struct stat f;
  if (fstat(folder, &f) != 0) return true;
  return (f.st_mode & S_ISVTX) != 0 && (f.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
         file.st_uid != f.st_uid && file.st_uid != geteuid();
}

// A mount point (a file bind-mounted as the output), which no rename can
// replace.
bool isMountPoint(int folder, const struct stat& file) {
#ifdef STATX_ATTR_MOUNT_ROOT
  struct statx x;
  if (statx(folder, files.name, AT_SYMLINK_NOFOLLOW, 0, &x) == 0 &&
      (x.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (x.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
#endif
  struct stat f;
  return fstat(folder, &f) != 0 || f.st_dev != file.st_dev;
}

// A folder whose entries cannot be renamed or removed (chattr +a): a new
// file put there could neither take the name nor go again.
bool isAppendOnly(int folder) {
#ifdef STATX_ATTR_APPEND
  struct statx x;
  return statx(folder, "", AT_EMPTY_PATH, 0, &x) == 0 &&
         (x.stx_attributes & x.stx_attributes_mask & STATX_ATTR_APPEND) != 0;
#else
  (void)folder;
  return false;
#endif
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
    // Where the stack and the program were placed (random with ASLR): unique
    // enough to start from, as O_EXCL and link() refuse a name that is taken
    // and the next try takes the next name. Not getpid(): every libc
    // function the tool imports is looked up as it starts.
    const int here = 0;
    tempState = static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&here)) ^
                (static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&files)) << 20);
  }
  tempState = tempState * 6364136223846793005ULL + 1442695040888963407ULL;
  constexpr char kMark[] = ".tarnwick-";
  constexpr std::size_t kRoom = kNameSize - 1 - 1 - (sizeof kMark - 1) - 6;
  std::size_t length = std::strlen(files.name);
  if (length > kRoom) length = kRoom;
  char* at = files.temp;
  *at++ = '.';
  std::memcpy(at, files.name, length);
  at += length;
  std::memcpy(at, kMark, sizeof kMark - 1);
  at += sizeof kMark - 1;
  *putHex(at, tempState >> 40, 6) = '\0';
}

// "/proc/self/fd/" and `fd` in decimal, into `proc`.
void procName(int fd, char (&proc)[32]) {
  std::memcpy(proc, "/proc/self/fd/", 15);
  char digits[16];
  int n = 0;
  for (unsigned v = static_cast<unsigned>(fd); n == 0 || v != 0; v /= 10) {
    digits[n++] = static_cast<char>('0' + v % 10);
  }
  char* at = proc + 14;
  while (n > 0) *at++ = digits[--n];
  *at = '\0';
}

// True when /proc names the open file `fd`, so that it can be linked into
// a folder at the end without CAP_DAC_READ_SEARCH.
bool procNamesIt(int fd) {
  char proc[32];
  procName(fd, proc);
  struct stat named, open;
  return fstatat(AT_FDCWD, proc, &named, 0) == 0 && fstat(fd, &open) == 0 && sameInode(named, open);
}

// Links the unnamed file `fd` as `name` in the output's folder; false, with
// errno EEXIST, when the name is taken.
bool linkDescriptor(int fd, const char* name) {
  // Without CAP_DAC_READ_SEARCH (before Linux 6.10) an empty path is
  // refused; /proc then names the descriptor.
  if (linkat(fd, "", files.folder, name, AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return false;
  char proc[32];
  procName(fd, proc);
  return linkat(AT_FDCWD, proc, files.folder, name, AT_SYMLINK_FOLLOW) == 0;
}

// Links the unnamed file `fd` under a new hidden name beside the output.
bool linkUnnamed(int fd) {
  for (int tries = 0; tries < 100; ++tries) {
    nameTemp();
    if (linkDescriptor(fd, files.temp)) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

// Makes the new file in the output's folder into files.fd: unnamed where
// it can be given a name at the end, else under a hidden name from the
// start. False with errno set when the folder takes no new file.
bool makeNewFile(mode_t mode) {
  const int fd = openat(files.folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd >= 0) {
    // Without /proc the name is chosen now: the end must not be where it
    // fails.
    const bool unnamed = procNamesIt(fd);
    if (unnamed || linkUnnamed(fd)) {
      files.fd = fd;
      files.tempNamed = !unnamed;
      return true;
    }
    // No name can be given to it: a named one instead.
    close(fd);
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return false;
  }
  for (int tries = 0; tries < 100; ++tries) {
    nameTemp();
    const int named = openat(files.folder, files.temp,
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (named >= 0) {
      files.fd = named;
      files.tempNamed = true;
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

bool isStandardOutput(const char* path) {
  struct stat out, named;
  return fstat(STDOUT_FILENO, &out) == 0 && fstatat(AT_FDCWD, path, &named, 0) == 0 &&
         sameInode(out, named);
}

Walk walked(Found found) { return {Outcome::ok, found}; }

// The kernel's walk of the name found nothing. The folder is the kernel's
// to walk, and the last part is never followed by hand: a link there is
// for the kernel's open() to follow (createThroughLink()); anything else
// that appeared since is walked again.
Walk walkFreeName() {
  const std::size_t pathLength = std::strlen(outputPath);
  Block copy = allocateBlock(pathLength + 1);
  if (copy == nullptr) return {};
  std::memcpy(copy.get(), outputPath, pathLength + 1);
  char* last = nullptr;
  files.folder = openFolderOf(AT_FDCWD, copy.get(), &last);
  const std::size_t length = std::strlen(last);
  if (files.folder < 0 || length == 0 || length >= kNameSize) return {};
  std::memcpy(files.name, last, length + 1);
  struct stat entry;
  if (fstatat(files.folder, files.name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return {};
    return walked(isAppendOnly(files.folder) ? Found::freeNameNoRenames : Found::freeName);
  }
  return S_ISLNK(entry.st_mode) ? walked(Found::danglingLink) : Walk{Outcome::raced};
}

}  // namespace

bool startOutput(const char* path) {
  outputPath = path;
  madeThroughLink = {};
  files = Files{};
  return true;
}

Walk walk() {
  // A name for the run's own standard output (the same device and inode,
  // nothing looser) is written through it, where the shell left it.
  if (isStandardOutput(outputPath)) return walked(Found::standardOutput);
  // The kernel walks the name first, links and descriptor links of /proc
  // included, with every protection it applies (fs.protected_symlinks): a
  // name it refuses is refused.
  const int probe = openat(AT_FDCWD, outputPath, O_PATH | O_CLOEXEC);
  if (probe < 0) return errno == ENOENT ? walkFreeName() : Walk{};
  const bool known = fstat(probe, &files.probed) == 0;
  close(probe);
  if (!known) return {};
  if (S_ISDIR(files.probed.st_mode)) return walked(Found::folder);
  if (!S_ISREG(files.probed.st_mode)) return walked(Found::device);
  // Where the regular file it reached is named: the folder entry is what a
  // rename replaces.
  Target target;
  const bool found = findTarget(outputPath, &target);
  files.folder = target.folder;
  const bool located = found && target.exists && sameInode(target.found, files.probed);
  if (located && isPlanted(files.folder, files.probed)) return walked(Found::plantedFile);
  if (!located || files.probed.st_nlink != 1) return walked(Found::linkedFile);
  if (isMountPoint(files.folder, target.found)) return walked(Found::mountPoint);
  return walked(isAppendOnly(files.folder) ? Found::fileNoRenames : Found::file);
}

Outcome claimEarlier() {
  // O_CREAT, so that fs.protected_regular has its say; O_NOFOLLOW, as the
  // entry must still be the file the kernel's walk reached.
  files.earlier = openat(files.folder, files.name,
                         O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
  if (files.earlier < 0) return Outcome::failed;
  struct stat opened;
  if (fstat(files.earlier, &opened) != 0 || !sameInode(opened, files.probed)) return Outcome::raced;
  files.probed = opened;  // as it is now, for the new file to take over
  files.madeEarlier = madeThroughLink.st_ino != 0 && sameInode(madeThroughLink, opened);
  return Outcome::ok;
}

Outcome createNewFile() {
  // One that replaces a file is ours alone until it has that file's
  // attributes.
  const bool replacing = files.earlier >= 0;
  if (!makeNewFile(replacing ? 0600 : 0666)) {
    return errno == EACCES || errno == EPERM || errno == EROFS ? Outcome::folderRefuses
                                                               : Outcome::failed;
  }
  if (replacing) takeOverAttributes(files.fd, files.probed);
  files.freeName = !replacing;
  return Outcome::ok;
}

Outcome openInPlace() {
  // A file claimed for replacing is written through that open.
  if (files.earlier >= 0) {
    files.fd = files.earlier;
    files.earlier = -1;
    return Outcome::ok;
  }
  files.fd = openat(AT_FDCWD, outputPath, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
  if (files.fd < 0) return Outcome::failed;
  struct stat opened;
  if (fstat(files.fd, &opened) != 0 || !sameInode(opened, files.probed)) return Outcome::raced;
  return Outcome::ok;
}

Outcome createInPlace() {
  files.fd = openat(files.folder, files.name,
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
  if (files.fd >= 0) return Outcome::ok;
  return errno == EEXIST ? Outcome::raced : Outcome::failed;
}

Outcome createThroughLink() {
  // Never waits for a FIFO's reader: the name is walked again anyway.
  const int fd =
      openat(AT_FDCWD, outputPath, O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return Outcome::failed;
  // A file it made is dated 1970 until the run replaces it, so that even a
  // run killed outright leaves nothing make takes for up to date.
  struct stat made;
  if (fstat(fd, &made) == 0 && S_ISREG(made.st_mode) && made.st_size == 0 &&
      made.st_uid == geteuid()) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {0, 0}};
    futimens(fd, times);
    madeThroughLink = made;
  }
  close(fd);
  return Outcome::ok;
}

Outcome openStandardOutput() {
  files.fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  return files.fd >= 0 ? Outcome::ok : Outcome::failed;
}

InPlaceFile lookInPlace(bool created, bool standardOutput) {
  struct stat s;
  if (fstat(files.fd, &s) != 0) return {true, false};
  if (!S_ISREG(s.st_mode)) return {false, false};
  files.mtime = created ? timespec{0, 0} : s.st_mtim;
  files.startSize = standardOutput ? s.st_size : 0;
  files.startOffset = lseek(files.fd, 0, SEEK_CUR);
  return {true, canTakeBack(files.fd, s, standardOutput)};
}

bool emptyFile() { return ftruncate(files.fd, 0) == 0; }

void catchEndingEvents() {
  guardedSet = sigset_t{};  // the empty set, as in onSignal()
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

void holdEndings() { pthread_sigmask(SIG_BLOCK, &guardedSet, &savedMask); }

void releaseEndings() { pthread_sigmask(SIG_SETMASK, &savedMask, nullptr); }

bool writeBytes(const char* data, std::size_t size, bool pushToDisk) {
  while (size > 0) {
    const ssize_t n = write(files.fd, data, size);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    files.written += static_cast<std::uint64_t>(n);
  }
  if (!pushToDisk || files.written - files.pushed < kWriteBackStep) return true;
#ifdef SYNC_FILE_RANGE_WRITE
  // Started now, so that the sync at the end finds little left to do.
  sync_file_range(files.fd, static_cast<off_t>(files.pushed),
                  static_cast<off_t>(files.written - files.pushed), SYNC_FILE_RANGE_WRITE);
#endif
  files.pushed = files.written;
  return true;
}

bool syncData() {
  // A file system that cannot sync (some FUSE ones) has nothing to wait for.
  return fdatasync(files.fd) == 0 || errno == EINVAL || errno == ENOSYS || errno == ENOTSUP;
}

namespace {

// Gives the new file the output's name only if nothing has it: false, with
// errno EEXIST, when anything appeared there since the walk.
bool takeFreeName() {
  if (!files.tempNamed) return linkDescriptor(files.fd, files.name);
  if (renameat2(files.folder, files.temp, files.folder, files.name, RENAME_NOREPLACE) == 0) {
    files.tempNamed = false;
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  // No RENAME_NOREPLACE here: a second link fails the same way.
  if (linkat(files.folder, files.temp, files.folder, files.name, 0) != 0) return false;
  unlinkat(files.folder, files.temp, 0);
  files.tempNamed = false;
  return true;
}

// A name that was free at the walk and is taken now (two runs into one
// name at once, or a name planted since) is replaced only as the walk
// would have replaced it: a regular file with one name, not planted, that
// the kernel's open() lets the run write (fs.protected_regular and the
// rest). A link there is never followed, nor a FIFO waited for.
// A file that had no name left when it was looked at had been replaced in
// the meantime (another run's rename): the name is looked at again.
bool mayReplaceTakenName() {
  for (int looks = 0; looks < kLooks; ++looks) {
    const int taken =
        openat(files.folder, files.name,
               O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (taken < 0) return false;
    struct stat s;
    const bool known = fstat(taken, &s) == 0;
    close(taken);
    if (!known) return false;
    if (s.st_nlink == 0) continue;
    return S_ISREG(s.st_mode) && s.st_nlink == 1 && !isPlanted(files.folder, s);
  }
  return false;
}

// The rename reaches the disk before success is reported, as a durable
// rename does: the folder is synced. One the run may not read is left to
// the file system.
void syncFolder() {
  const int folder = openat(files.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  fsync(folder);
  close(folder);
}

}  // namespace

Outcome putInPlace() {
  if (files.freeName) {
    if (takeFreeName()) {
      syncFolder();
      return Outcome::ok;
    }
    if (errno != EEXIST || !mayReplaceTakenName()) return Outcome::failed;
  }
  if (!files.tempNamed) {
    if (!linkUnnamed(files.fd)) return Outcome::failed;
    files.tempNamed = true;
  }
  if (renameat(files.folder, files.temp, files.folder, files.name) != 0) return Outcome::failed;
  files.tempNamed = false;
  syncFolder();
  return Outcome::ok;
}

void pause(unsigned milliseconds) {
  const struct timespec wait = {static_cast<time_t>(milliseconds / 1000),
                                static_cast<long>(milliseconds % 1000) * 1000000};
  nanosleep(&wait, nullptr);
}

void removeNewFile() {
  // An unnamed new file goes by itself once its descriptor closes.
  if (files.tempNamed) unlinkat(files.folder, files.temp, 0);
  files.tempNamed = false;
  // So does the file the run made through the user's link, while the name
  // still holds it.
  struct stat named;
  if (files.madeEarlier && fstatat(files.folder, files.name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      sameInode(named, madeThroughLink)) {
    unlinkat(files.folder, files.name, 0);
  }
  files.madeEarlier = false;
}

void cutBack(bool created) {
  // A file the run made goes again, where its folder lets it.
  if (created && unlinkat(files.folder, files.name, 0) == 0) return;
  // Cut back to what it held, and put the shared offset back where the
  // shell left it; then its time, so that make takes it for out of date.
  if (ftruncate(files.fd, files.startSize) == 0 && files.startOffset >= 0) {
    lseek(files.fd, files.startOffset, SEEK_SET);
  }
  const struct timespec times[2] = {{0, UTIME_OMIT}, files.mtime};
  futimens(files.fd, times);
}

void releaseFiles() {
  if (files.fd >= 0) close(files.fd);
  if (files.earlier >= 0) close(files.earlier);
  if (files.folder >= 0) close(files.folder);
  files = Files{};
}

}  // namespace guard
}  // namespace tarnwick
