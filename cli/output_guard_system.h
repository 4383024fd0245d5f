// Between the output guard (output_guard.cc) and its platform halves
// (output_guard-posix.cc, output_guard-win32.cc). A half walks the output
// name and says what it found, in the words below, and makes the system
// calls the guard asks for. Which way each thing found is written, when
// the guard is armed, who takes back a failed run's output and what taking
// back means are the guard's alone, in its table.
#pragma once

#include <cstddef>

namespace tarnwick {
namespace guard {

/// What the output name leads to.
enum class Found {
  standardOutput,     // the run's own standard output: the same file, nothing looser
  freeName,           // nothing, in a folder that takes new files
  freeNameNoRenames,  // nothing, in a folder whose entries cannot be renamed
                      // or removed (append-only)
  file,               // a regular file with this one name
  fileNoRenames,      // one in a folder whose entries cannot be renamed
  linkedFile,         // a regular file with other names too, or none that a
                      // folder holds (a descriptor link of /proc)
  mountPoint,         // a file mounted over the name
  device,             // a device, pipe, FIFO, terminal or socket
  folder,             // a folder
  plantedFile,        // another user's file in a folder all may write and
                      // only owners may clean (sticky, as /tmp)
  readOnlyFile,       // a file marked read-only (Windows)
  danglingLink,       // a link to a name that does not exist (the last)
};

/// How a step went.
enum class Outcome {
  ok,
  failed,         // nothing has changed; the system's error says why
  raced,          // the name changed since it was walked: walk it again
  folderRefuses,  // the folder takes no new file (access, a read-only file system)
  busy,           // another program holds the name for now: try again soon
};

/// A walk of the output name: what it leads to, when the outcome is ok.
struct Walk {
  Outcome outcome = Outcome::failed;
  Found found = Found::freeName;
};

/// What a half found of a file it opened to write in place, and noted to
/// take it back by: its length, offset and time.
struct InPlaceFile {
  bool regular = false;      // a file on disk, cut back on failure
  bool canTakeBack = false;  // a regular file's failure can be made to show
};

/// Calls from a platform half into the guard.

/// What an ending event's handler calls before the process ends: when the
/// guard is armed, claims it, calls `stopRun` (if any) and takes back what
/// the run wrote. True when it did.
bool takeBackOnEnding(void (*stopRun)());

/// Calls from the guard into its platform half. Each step that returns an
/// Outcome changes nothing unless it returns ok.

/// Sends every event that would end the process to the half's handler,
/// which calls takeBackOnEnding(); events ignored at start stay ignored.
void catchEndingEvents();

/// Hold ending events back on this thread and let them through again (not
/// nested). Where handlers run on a thread of their own (Windows), the
/// guard's claim is what keeps the two apart.
void holdEndings();
void releaseEndings();

/// Takes `path` as the output's name for every walk to come. False when
/// the system cannot name it.
bool startOutput(const char* path);

/// Walks the output name afresh.
Walk walk();

/// The walk found a file to replace: asks the system whether this run may
/// write it (permissions, fs.protected_regular), holding it open as proof.
Outcome claimEarlier();

/// Makes the new file beside the name, to take the name once complete; one
/// that replaces a file gets that file's owner, group and permissions.
Outcome createNewFile();

/// Opens what the walk found to write it in place.
Outcome openInPlace();

/// Makes a file under the free name itself, failing if anything is there.
Outcome createInPlace();

/// Lets the system's open() create the file a dangling link names, with
/// its protections (fs.protected_symlinks); the name is then walked again.
Outcome createThroughLink();

/// Opens the run's own standard output.
Outcome openStandardOutput();

/// Looks at the file opened in place and notes what to take it back to.
/// `created`: the run made it; `standardOutput`: the shell opened it.
InPlaceFile lookInPlace(bool created, bool standardOutput);

/// Empties the file opened in place. False when it cannot.
bool emptyFile();

/// Writes `size` bytes to the output; with `pushToDisk`, starts writing
/// them to the disk in large steps, so that the sync at the end finds
/// little left to do. False when they could not all be written.
bool writeBytes(const char* data, std::size_t size, bool pushToDisk);

/// Waits until the output's data is on the disk. False on a write error
/// that shows only now (a full disk, a failing device).
bool syncData();

/// Gives the complete new file the output's name, and has the rename reach
/// the disk.
Outcome putInPlace();

/// Waits `milliseconds` before a step is tried again.
void pause(unsigned milliseconds);

/// Takes the new file away. Safe in a signal or console handler.
void removeNewFile();

/// Cuts a file written in place back to what it held and gives it back its
/// time; one the run made (`created`) is removed, or emptied and dated
/// back. Safe in a signal or console handler.
void cutBack(bool created);

/// Lets go of every handle of this walk; what startOutput() took stays.
void releaseFiles();

}  // namespace guard
}  // namespace tarnwick
