// What a failed or interrupted run leaves behind: nothing it wrote, and
// nothing it was not given. Each platform has its own half:
// output_guard-posix.cc (signals), output_guard-win32.cc (console events).
#pragma once

#include <cstdio>

namespace tarnwick {

/// Watches over `output`, opened for writing from `path`, until the run
/// ends. From now on SIGINT, SIGTERM and SIGHUP (on Windows Ctrl-C,
/// Ctrl-Break and closing the console) first take back what the run wrote,
/// as discardOutput() does, and then end the process as the signal would.
/// A signal that was ignored when the program started stays ignored.
/// Keeps a handle of its own, so `output` may be closed before the run
/// ends. `path` must stay valid until the guard lets go.
void guardOutput(std::FILE* output, const char* path);

/// The output is complete: the guard lets go of it without touching it.
void keepOutput();

/// The run failed: takes back what it wrote, then lets go. When `path` still
/// names the opened regular file itself, not through a link, that file is
/// emptied and removed. When the opened file is a regular file reached some
/// other way (a symbolic link, /dev/stdout), it is emptied and every link
/// stays. Pipes, terminals and devices are left alone. Close `output`
/// first: on Windows an open stdio stream keeps its file from being removed.
void discardOutput();

}  // namespace tarnwick
