// What a failed or interrupted run leaves behind: nothing it wrote, and
// nothing it was not given. Each platform has its own half:
// output_guard-posix.cc (signals), output_guard-win32.cc (console events).
#pragma once

#include <cstdio>

namespace tarnwick {

/// Holds back the signals the guard handles, from just before the output is
/// opened until the guard is armed, so that none ends the run in between.
/// Does nothing on Windows.
void blockGuardedSignals();

/// Lets them through again.
void unblockGuardedSignals();

/// Watches over `output`, opened for writing from `path`, until the run
/// ends; `standardOutput` says it is the run's own standard output,
/// written through descriptor 1. From now on every signal that would end
/// the process (on Windows Ctrl-C, Ctrl-Break and closing the console) first
/// takes back what the run wrote, as discardOutput() does, and then ends the
/// process as the signal would. A signal that was ignored when the program
/// started stays ignored. Keeps a handle of its own, so `output` may be
/// closed before the run ends. `path` must stay valid until the guard lets
/// go. False when it cannot take hold (no handle left, the file's identity
/// unreadable): the run must not go on, and discardOutput() still takes
/// back what it can.
bool guardOutput(std::FILE* output, const char* path, bool standardOutput);

/// The output is complete: the guard lets go of it without touching it.
void keepOutput();

/// The run failed: takes back what it wrote, then lets go. A regular file
/// reached as standard output is cut back to the length it had and its
/// offset put back; it is never removed. Otherwise, when `path` still names
/// the opened regular file itself, not through a link, that file is emptied
/// and removed; when the opened file is a regular file reached some other
/// way (a symbolic link, /dev/stdout), it is emptied and every link stays.
/// Pipes, terminals and devices are left alone. Close `output` first: on
/// Windows an open stdio stream keeps its file from being removed.
void discardOutput();

}  // namespace tarnwick
