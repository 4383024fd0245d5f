// Windows helpers shared by the front end's Windows halves.
#pragma once

#include <windows.h>

namespace tarnwick {
namespace win32 {

/// The longest path Windows knows, in wide characters with the terminator.
constexpr DWORD kLongestPath = 32768;

/// Converts `path` as Windows reads a narrow name (the ANSI code page,
/// which our manifest makes UTF-8) into `wide`, for the wide calls that take
/// any length. False, with `wide` empty, when it does not convert or fit.
/// Allocates nothing, so it is safe in a console handler.
bool widenPath(const char* path, wchar_t* wide, DWORD capacity);

/// Reads the identity (volume serial number and file index) of the file
/// behind `handle`; false for an invalid handle or one that has none.
bool fileIdentity(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info);

/// True when two identities are those of one file.
bool sameIdentity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b);

}  // namespace win32
}  // namespace tarnwick
