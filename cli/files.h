// The little the front end needs to know about files beyond stdio.
#pragma once

#include <cstdio>

namespace tarnwick {

/// True when `path` names the file that `open` reads, also through a hard
/// or symbolic link. False when `path` does not exist.
bool isSameFile(std::FILE* open, const char* path);

/// True when `file` is a regular file, which may be removed when a run
/// fails; devices and pipes are never removed.
bool isRegularFile(std::FILE* file);

}  // namespace tarnwick
