// The run's output: the complete result or the earlier file as it was.
// The modes and the clean-up are in output_guard.cc; each platform's half
// makes the system calls (output_guard_system.h): output_guard-posix.cc
// (signals), output_guard-win32.cc (console events).
//
// The name is the system's to resolve, with every protection its open()
// has. A regular file named as the output is replaced, never overwritten:
// the run writes a new file in the same folder, syncs it and renames it
// over the name only once it is complete. What cannot be replaced is
// written in place and guarded: the run's own standard output, devices,
// pipes, terminals, a regular file with more than one hard link
// (replacing would split the links) or none, a mount point, and one in a
// folder where no new file can be made or renamed (append-only).
#pragma once

#include <atomic>
#include <cstdio>

#include "srec/io.h"

namespace tarnwick {

/// Opens the output named `path` for the run and watches over it until the
/// run ends: from now on every signal that would end the process (on
/// Windows Ctrl-C, Ctrl-Break and closing the console) first takes back
/// what the run wrote, as discardOutput() does, then ends the process as
/// the signal would. A signal ignored at start stays ignored. Null when the
/// output cannot be opened, or cannot be written in place safely (see
/// README); nothing has then changed.
std::FILE* openOutput(const char* path);

/// A sink over `output` that notes when the run first writes, so that a
/// failed run that wrote nothing takes nothing back.
ByteSink outputSink(std::FILE* output);

/// Set by outputSink() before the run's first write; read by the platform
/// halves, also from a signal or console handler.
extern std::atomic<bool> outputWritten;

/// The run is complete: closes `output` and puts the result in place.
/// False when closing or renaming failed; what the run wrote is then taken
/// back as by discardOutput().
bool keepOutput(std::FILE* output);

/// The run failed: closes `output` and takes back what the run wrote. A
/// new file goes; an earlier file the run was to replace stays as it was.
/// A regular file written in place is cut back to the length it had
/// (emptied, for a named output) and gets its modification time back, so
/// that make takes it for out of date. Pipes, terminals and devices are
/// left alone.
void discardOutput(std::FILE* output);

}  // namespace tarnwick
