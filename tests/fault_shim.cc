// Loaded into the tool with LD_PRELOAD by the tests, to make the system
// fail where it rarely does. TARNWICK_TEST_FAULT chooses how, one fault or
// several with commas between:
//   sync     fdatasync() fails with EIO once it has synced, as a full disk
//            under delayed allocation or a lost network file system makes
//            it fail;
//   tmpfile  the file system has no unnamed files (O_TMPFILE), as vfat,
//            older NFS and FUSE file systems have none (EOPNOTSUPP);
//   tmpfile-eisdir, tmpfile-einval
//            the same as older kernels (EISDIR) and some file systems
//            (EINVAL, reported for VirtFS) say it;
//   emptylink  linkat() refuses an empty path (AT_EMPTY_PATH), as Linux
//            before 6.10 does without CAP_DAC_READ_SEARCH;
//   raise-create  SIGTERM is raised inside the call that makes the new
//            file (O_TMPFILE, or O_CREAT | O_EXCL), once it has made it;
//   raise-rename  SIGTERM is raised inside the call that gives the result
//            its name (renameat, renameat2 or linkat), once it has;
//   name-enospc  a call that would give the result its name (rename,
//            renameat, renameat2, link or linkat to a name without the
//            hidden mark) fails with ENOSPC, as a full folder makes it;
//   race     every walk of the name races another process: each time the
//            kernel has walked it (O_PATH), the file there is replaced by
//            another, as make -j can;
//   plant-after-walk  a link is planted at TARNWICK_TEST_PLANT (a path)
//            right after the kernel's walk found nothing there;
//   plant-before-create  the same just before the new file is made;
//   taken-then-replaced  another run takes the free name
//            TARNWICK_TEST_PLANT (a regular file made there) just before the
//            new file is made, and replaces that file by another (a rename)
//            right after the run opens it to look at it (O_CREAT |
//            O_NOFOLLOW | O_NONBLOCK), so that what it looks at has no name
//            left.
// The planted link points at TARNWICK_TEST_PLANT_TARGET and, where the
// process may, belongs to the user TARNWICK_TEST_PLANT_OWNER (a number).
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool faultIs(const char* name) {
  const char* fault = std::getenv("TARNWICK_TEST_FAULT");
  if (fault == nullptr) return false;
  const std::string list = std::string(",") + fault + ",";
  return list.find(std::string(",") + name + ",") != std::string::npos;
}

template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

/// Plants the link the test asked for, once.
void plantLink() {
  static bool planted = false;
  const char* at = std::getenv("TARNWICK_TEST_PLANT");
  const char* target = std::getenv("TARNWICK_TEST_PLANT_TARGET");
  if (planted || at == nullptr || target == nullptr) return;
  planted = true;
  const int saved = errno;
  if (symlink(target, at) == 0) {
    const char* owner = std::getenv("TARNWICK_TEST_PLANT_OWNER");
    if (owner != nullptr) {
      const auto id = static_cast<uid_t>(std::strtoul(owner, nullptr, 10));
      if (lchown(at, id, id) != 0) {
        // Not root: the link stays the runner's.
      }
    }
  }
  errno = saved;
}

/// Replaces the regular file at `path` (relative to `folder`) by another.
void replaceFile(int folder, const char* path) {
  struct stat s;
  if (fstatat(folder, path, &s, 0) != 0 || !S_ISREG(s.st_mode)) return;
  const std::string other = std::string(path) + ".raced";
  const int fd = real<int (*)(int, const char*, int, ...)>("openat")(
      folder, other.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  if (write(fd, "RACED\n", 6) != 6) {
    // Any other inode does.
  }
  close(fd);
  real<int (*)(int, const char*, int, const char*)>("renameat")(folder, other.c_str(), folder,
                                                                path);
}

/// Makes a regular file at TARNWICK_TEST_PLANT, as another run that took
/// the name would, once.
void takeName() {
  static bool taken = false;
  const char* at = std::getenv("TARNWICK_TEST_PLANT");
  if (taken || at == nullptr) return;
  taken = true;
  const int saved = errno;
  const int fd = real<int (*)(int, const char*, int, ...)>("openat")(
      AT_FDCWD, at, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd >= 0) {
    if (write(fd, "TAKEN\n", 6) != 6) {
      // Any file there does.
    }
    close(fd);
  }
  errno = saved;
}

bool makesNewFile(int flags) {
  return (flags & O_TMPFILE) == O_TMPFILE || (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
}

int openAt(const char* name, int folder, const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    for (const auto& [fault, error] : {std::pair{"tmpfile", EOPNOTSUPP},
                                       {"tmpfile-eisdir", EISDIR},
                                       {"tmpfile-einval", EINVAL}}) {
      if (faultIs(fault)) {
        errno = error;
        return -1;
      }
    }
  }
  if (makesNewFile(flags) && faultIs("plant-before-create")) plantLink();
  if (makesNewFile(flags) && faultIs("taken-then-replaced")) takeName();
  const int fd = real<int (*)(int, const char*, int, ...)>(name)(folder, path, flags, mode);
  if ((flags & O_PATH) != 0) {
    if (fd < 0 && errno == ENOENT && faultIs("plant-after-walk")) plantLink();
    if (fd >= 0 && faultIs("race")) replaceFile(folder, path);
  }
  constexpr int kLook = O_CREAT | O_NOFOLLOW | O_NONBLOCK;
  static bool replaced = false;
  if (fd >= 0 && (flags & kLook) == kLook && (flags & O_EXCL) == 0 && !replaced &&
      faultIs("taken-then-replaced")) {
    replaced = true;
    replaceFile(folder, path);
  }
  if (fd >= 0 && makesNewFile(flags) && faultIs("raise-create")) raise(SIGTERM);
  return fd;
}

/// Before a call that would name the result `to`: true, with errno
/// ENOSPC, when it is to fail.
bool refusesName(const char* to) {
  if (std::strstr(to, ".tarnwick-") != nullptr || !faultIs("name-enospc")) return false;
  errno = ENOSPC;
  return true;
}

/// After a call that names the result: SIGTERM, when asked for.
int named(int status) {
  if (status == 0 && faultIs("raise-rename")) raise(SIGTERM);
  return status;
}

}  // namespace

extern "C" int fdatasync(int fd) {
  const int status = real<int (*)(int)>("fdatasync")(fd);
  if (status != 0 || !faultIs("sync")) return status;
  errno = EIO;
  return -1;
}

extern "C" int openat(int folder, const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(rest, mode_t) : 0;
  va_end(rest);
  return openAt("openat", folder, path, flags, mode);
}

extern "C" int openat64(int folder, const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(rest, mode_t) : 0;
  va_end(rest);
  return openAt("openat64", folder, path, flags, mode);
}

// open() as openat() from the working folder: Node's file calls come this
// way.
extern "C" int open(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(rest, mode_t) : 0;
  va_end(rest);
  return openAt("openat", AT_FDCWD, path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(rest, mode_t) : 0;
  va_end(rest);
  return openAt("openat64", AT_FDCWD, path, flags, mode);
}

extern "C" int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
  if ((flags & AT_EMPTY_PATH) != 0 && faultIs("emptylink")) {
    errno = ENOENT;
    return -1;
  }
  if (refusesName(to)) return -1;
  // A hidden name is no result's name: only a link to a name without the
  // mark raises.
  const int status = real<int (*)(int, const char*, int, const char*, int)>("linkat")(
      fromFolder, from, toFolder, to, flags);
  return std::strstr(to, ".tarnwick-") != nullptr ? status : named(status);
}

extern "C" int link(const char* from, const char* to) {
  if (refusesName(to)) return -1;
  return real<int (*)(const char*, const char*)>("link")(from, to);
}

extern "C" int rename(const char* from, const char* to) {
  if (refusesName(to)) return -1;
  return real<int (*)(const char*, const char*)>("rename")(from, to);
}

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  if (refusesName(to)) return -1;
  return named(real<int (*)(int, const char*, int, const char*)>("renameat")(fromFolder, from,
                                                                             toFolder, to));
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to,
                         unsigned flags) {
  if (refusesName(to)) return -1;
  return named(real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(
      fromFolder, from, toFolder, to, flags));
}
