/*
 * Converts narrow paths and compares files by volume serial number and file index, so that two
 * names for one file match.
 */
#include "cli/win32.h"

namespace tarnwick {
namespace win32 {

bool widenPath(const char* path, wchar_t* wide, DWORD capacity) {
  // Length -1 converts the terminator too, so even an empty path gives 1, not 0.
  if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide, static_cast<int>(capacity)) != 0) return true;
  wide[0] = L'\0';
  return false;
}

bool fileIdentity(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
  return handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, info);
}

bool sameIdentity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace win32
}  // namespace tarnwick
