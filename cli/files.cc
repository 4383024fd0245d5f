#include "cli/files.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace tarnwick {

#ifdef _WIN32

namespace {

bool fileIdentity(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
  return handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, info);
}

}  // namespace

bool isSameFile(std::FILE* open, const char* path) {
  BY_HANDLE_FILE_INFORMATION a, b;
  if (!fileIdentity(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(open))), &a)) {
    return false;
  }
  HANDLE other = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const bool known = fileIdentity(other, &b);
  if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
  return known && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

bool isRegularFile(std::FILE* file) {
  return GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))) ==
         FILE_TYPE_DISK;
}

#else

bool isSameFile(std::FILE* open, const char* path) {
  struct stat a, b;
  return fstat(fileno(open), &a) == 0 && stat(path, &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool isRegularFile(std::FILE* file) {
  struct stat s;
  return fstat(fileno(file), &s) == 0 && S_ISREG(s.st_mode);
}

#endif

}  // namespace tarnwick
