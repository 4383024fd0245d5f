// Between the output guard (output_guard.cc) and its platform halves: the
// guard's state, which the guard owns, and the system calls each half
// makes (output_guard-posix.cc, output_guard-win32.cc). The modes, who
// cleans up and what cleaning up means are the guard's alone; a half opens,
// syncs, renames, removes and cuts back as its system does.
#pragma once

#include <cstdint>
#include <cstdio>

namespace tarnwick {
namespace guard {

/// How the run's output is written.
enum class Mode {
  none,            // nothing to take back
  replace,         // a new file, put in place of the name once complete
  inPlace,         // an existing file (or device) written through its name
  standardOutput,  // the run's own standard output
};

/// What the guard holds of the run's output. Set by the platform half with
/// ending events held back, and read from the handlers of those events.
struct State {
  Mode mode = Mode::none;
  bool regular = false;    // in place: a file on disk, cut back on failure
  bool emptied = false;    // in place: emptied at open, whatever the run wrote
  bool created = false;    // in place: made by this run (no new file could be
                           // put in place), removed or emptied on failure
  bool writeBack = false;  // the data is pushed to the disk as it is written
};

extern State state;

/// Calls from a platform half into the guard.

/// From now on an ending event (a signal, a console event) takes back what
/// the run wrote. Called once what is to be taken back exists.
void arm();

/// What an ending event's handler calls before the process ends: when the
/// guard is still armed, claims it, calls `stopRun` (if any) and takes back
/// what the run wrote. True when it did.
bool takeBackOnEnding(void (*stopRun)());

/// Calls from the guard into its platform half.

/// Sends every event that would end the process to the half's handler,
/// which calls takeBackOnEnding(); events ignored at start stay ignored.
void catchEndingEvents();

/// Hold ending events back on this thread and let them through again (not
/// nested). Where handlers run on a thread of their own (Windows), the
/// claim in takeBackOnEnding() is what keeps the two apart.
void holdEndings();
void releaseEndings();

/// Opens the output named `path`, chooses its mode and arms the guard;
/// null, with nothing changed, when it cannot be written safely.
std::FILE* openFile(const char* path);

/// `size` more bytes have reached the file: starts writing them to the
/// disk, in large steps, where `state.writeBack` is set.
void wroteBytes(std::uint64_t size);

/// Waits until the output's data is on the disk. False on a write error
/// that shows only now (a full disk, a failing device).
bool syncData();

/// Gives the complete new file the output's name. False when it cannot.
bool putInPlace();

/// Takes the new file away. Safe in a signal or console handler.
void removeNewFile();

/// Cuts a file written in place back to what it held and gives it back its
/// time (a file the run made: removes it, or empties it and dates it back).
/// Safe in a signal or console handler.
void cutBack();

/// Lets go of every handle the half holds and forgets the output.
void releaseFiles();

}  // namespace guard
}  // namespace tarnwick
