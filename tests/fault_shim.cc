// Loaded into the tool with LD_PRELOAD by the tests, to make the system
// fail where it rarely does. TARNWICK_TEST_FAULT chooses how:
//   close    closing a stream opened for writing fails, after it is closed,
//            as a full disk or a lost network file system can make it fail;
//   tmpfile  the file system has no unnamed files (O_TMPFILE), as vfat,
//            older NFS and FUSE file systems have none;
//   emptylink  linkat() refuses an empty path (AT_EMPTY_PATH), as Linux
//            before 6.10 does without CAP_DAC_READ_SEARCH.
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool faultIs(const char* name) {
  const char* fault = std::getenv("TARNWICK_TEST_FAULT");
  return fault != nullptr && std::strcmp(fault, name) == 0;
}

template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

int openAt(const char* name, int folder, const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE && faultIs("tmpfile")) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return real<int (*)(int, const char*, int, ...)>(name)(folder, path, flags, mode);
}

}  // namespace

extern "C" int fclose(std::FILE* stream) {
  const int flags = fcntl(fileno(stream), F_GETFL);
  const int status = real<int (*)(std::FILE*)>("fclose")(stream);
  if (status != 0 || !faultIs("close") || flags == -1 || (flags & O_ACCMODE) == O_RDONLY) {
    return status;
  }
  errno = EIO;
  return EOF;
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

extern "C" int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
  if ((flags & AT_EMPTY_PATH) != 0 && faultIs("emptylink")) {
    errno = ENOENT;
    return -1;
  }
  return real<int (*)(int, const char*, int, const char*, int)>("linkat")(fromFolder, from,
                                                                          toFolder, to, flags);
}
