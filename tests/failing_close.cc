// Loaded into the tool with LD_PRELOAD by the tests: closing a stream opened
// for writing fails as a full disk or a lost network file system can make
// it fail, after the stream is closed as usual.
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdio>

namespace {
using Close = int (*)(std::FILE*);
Close realClose = nullptr;
}  // namespace

extern "C" int fclose(std::FILE* stream) {
  if (realClose == nullptr) realClose = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "fclose"));
  const int flags = fcntl(fileno(stream), F_GETFL);
  const int status = realClose(stream);
  if (status != 0 || flags == -1 || (flags & O_ACCMODE) == O_RDONLY) return status;
  errno = EIO;
  return EOF;
}
