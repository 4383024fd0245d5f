// The run's output: the complete result or the earlier file as it was.
// What each output name gets, and why, is the table in output_guard.cc;
// each platform's half walks the name and makes the system calls
// (output_guard_system.h): output_guard-posix.cc (signals),
// output_guard-win32.cc (console events).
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

#include "srec/io.h"

namespace tarnwick {

/// The run's output, owned from the moment it is opened until it is kept
/// or discarded. One at a time: signal and console handlers reach it.
class Output {
 public:
  Output() = default;
  /// For a library in a process that keeps its own signal handlers (a
  /// Python interpreter): with `catchEndingEvents` false no handler is set,
  /// and the caller stops the run and discards instead.
  explicit Output(bool catchEndingEvents) : catchEndingEvents_(catchEndingEvents) {}
  /// Discards the output if it is still open.
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  /// Opens the output named `path` and watches over it until the run ends:
  /// from now on every signal that would end the process (on Windows
  /// Ctrl-C, Ctrl-Break and closing the console) first takes back what the
  /// run wrote, as discard() does, then ends the process as the signal
  /// would. A signal ignored at start stays ignored. False when the output
  /// cannot be opened, or cannot be written in place safely (see README);
  /// nothing has then changed.
  bool open(const char* path);

  /// The same for the run's own standard output ("-"), written where the
  /// shell left it, as a name for it is.
  bool openStandardOutput();

  /// Where the run writes, while the output is open.
  ByteSink sink();

  /// The run is complete: puts the result in place, on the disk before
  /// success is reported. False when that failed; what the run wrote is
  /// then taken back as by discard().
  bool keep();

  /// The run failed: takes back what the run wrote. A new file goes; an
  /// earlier file the run was to replace stays as it was. A regular file
  /// written in place is cut back to the length it had (emptied, for a
  /// named output) and gets its modification time back, so that make
  /// takes it for out of date. Pipes, terminals and devices are left alone.
  void discard();

 private:
  bool openAs(const char* path, bool standardOutput);

  bool open_ = false;
  bool catchEndingEvents_ = true;
};

}  // namespace tarnwick
