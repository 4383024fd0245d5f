#include "cli/output_guard.h"

#include <atomic>
#include <cstddef>

#include "cli/output_guard_system.h"

namespace tarnwick {
namespace guard {

namespace {

/// The ways an output is written, each with what taking it back means.
enum class Way {
  refuse,          // not written at all: the run fails before it starts
  newFile,         // a new file that takes the free name at the end only if
                   // nothing has it by then; taken back: the new file goes
  replace,         // the system's open() asked first whether the run may
                   // write the file; then a new file beside it, renamed
                   // over it once complete; taken back: the new file goes
  inPlace,         // written through the name, emptied first; taken back:
                   // emptied and given back its time
  createInPlace,   // made under the free name itself, exclusively; taken
                   // back: removed (or emptied and dated back)
  throughLink,     // the system's open() creates the file a dangling link
                   // names, and the name is walked again: the file is then
                   // replaced, and goes again on failure
  standardOutput,  // written where the shell left it; taken back: a regular
                   // file is cut back to where the run began
};

struct Rule {
  Found found;
  Way way;
  Way whenFolderRefuses;  // when no new file can be made beside the name
  const char* why;
};

// What each output name gets, in the order of Found. The rules of both
// platforms; a half reports only what its system has.
constexpr Rule kRules[] = {
    {Found::standardOutput, Way::standardOutput, Way::refuse,
     "the shell holds it open (> or >>): a new file under its name is not the file the "
     "shell's reader gets"},
    {Found::freeName, Way::newFile, Way::refuse,
     "the name is taken only by a call that fails if anything appeared there since the walk"},
    {Found::freeNameNoRenames, Way::createInPlace, Way::refuse,
     "append-only: a new file beside the name could neither take it nor go again"},
    {Found::file, Way::replace, Way::inPlace,
     "replaced once complete; written in place where the folder takes no new file "
     "(another user's folder where the file is ours to write)"},
    {Found::fileNoRenames, Way::inPlace, Way::refuse, "append-only: no rename could replace it"},
    {Found::linkedFile, Way::inPlace, Way::refuse, "replacing would split it from its other names"},
    {Found::mountPoint, Way::inPlace, Way::refuse, "no rename replaces a mount point"},
    {Found::device, Way::inPlace, Way::refuse,
     "devices, pipes and terminals are written as the system opens them"},
    {Found::folder, Way::refuse, Way::refuse, "a folder is no output file"},
    {Found::plantedFile, Way::refuse, Way::refuse,
     "planted for the run to write: the result would be another user's to change "
     "(what fs.protected_regular refuses, refused always)"},
    {Found::readOnlyFile, Way::refuse, Way::refuse,
     "Windows only: replacing it would get round its read-only mark (on POSIX the "
     "system's open() decides by the permission bits)"},
    {Found::danglingLink, Way::throughLink, Way::refuse,
     "the file the link names is created as open() would, with fs.protected_symlinks"},
};

constexpr bool rulesInOrder() {
  for (std::size_t i = 0; i < sizeof kRules / sizeof kRules[0]; ++i) {
    if (kRules[i].found != static_cast<Found>(i)) return false;
  }
  // danglingLink is the last of Found.
  return sizeof kRules / sizeof kRules[0] == static_cast<std::size_t>(Found::danglingLink) + 1;
}
static_assert(rulesInOrder(), "one rule for each thing found, in the order of Found");

// How often the name is walked again when it changes under the walk
// (make -j, two terminals, another user's renames), at most.
constexpr int kWalks = 16;

// How long to wait before each further try when another program holds the
// name for a moment. Windows only (a virus scanner, an indexer, another
// run); a POSIX rename never waits for a reader.
constexpr unsigned kBusyWaits[] = {10, 20, 40, 80, 160, 320, 640};

// What the guard holds of the run's output, set with ending events held
// back and read by their handlers.
struct State {
  Way way = Way::refuse;   // how it is written; refuse: nothing to take back
  bool regular = false;    // in place: a file on disk, cut back on failure
  bool emptied = false;    // in place: emptied at open (or made by the run)
  bool created = false;    // in place: made by the run, goes on failure
  bool writeBack = false;  // the data is pushed to the disk as it is written
};
State state;

// Set before the run's first write, so that a failed run that wrote nothing
// takes nothing back.
std::atomic<bool> written{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read from signal handlers");

// Claimed by whoever takes back first: the run's own end or the handler of
// an ending event.
std::atomic<bool> armed{false};
static_assert(std::atomic<bool>::is_always_lock_free, "used from signal handlers");

/// Holds ending events back while it exists.
class EndingsHeld {
 public:
  EndingsHeld() { holdEndings(); }
  ~EndingsHeld() { releaseEndings(); }
  EndingsHeld(const EndingsHeld&) = delete;
  EndingsHeld& operator=(const EndingsHeld&) = delete;
};

// Takes back what the run wrote. Only calls that are safe in a signal or
// console handler.
void cleanUp() {
  switch (state.way) {
    case Way::refuse:
    case Way::throughLink:
      return;
    case Way::newFile:
    case Way::replace:
      removeNewFile();
      return;
    case Way::inPlace:
    case Way::createInPlace:
    case Way::standardOutput:
      // A file that neither was emptied nor got a byte holds what it held.
      if (state.regular && (state.emptied || written)) cutBack(state.created);
      return;
  }
}

// Lets go of the output; the next attempt, or the next output, starts
// from clean state.
void release() {
  releaseFiles();
  state = State{};
}

// Takes back what the run wrote unless an ending event has, and lets go.
void takeBackAndRelease() {
  EndingsHeld held;
  if (armed.exchange(false)) cleanUp();
  release();
}

// Arms the guard over an output opened as `way`: from now on an ending
// event takes it back. Called once per output, with endings held.
void arm(Way way) {
  state.way = way;
  armed = true;
}

// A file opened as `way` to be written in place, ending events held: armed
// once what the run may change can be taken back.
Outcome guardInPlace(Way way) {
  const bool created = way == Way::createInPlace;
  const InPlaceFile file = lookInPlace(created, way == Way::standardOutput);
  // Nothing has changed yet: a file whose failure could not be made to
  // show is not written.
  if (file.regular && !file.canTakeBack && !created) return Outcome::failed;
  state.regular = file.regular;
  state.created = created;
  // A named output is emptied, as opening it for writing always has.
  state.emptied = file.regular && way != Way::standardOutput;
  state.writeBack = state.emptied;
  arm(way);
  if (file.regular && !file.canTakeBack) return Outcome::failed;  // the made file goes
  if (state.emptied && !created && !emptyFile()) return Outcome::failed;
  return Outcome::ok;
}

Outcome openAs(Way way, Way whenFolderRefuses);

// The new file of `way` (newFile or replace), made and armed over with
// ending events held, so that none leaves it behind.
Outcome createNew(Way way, Way whenFolderRefuses) {
  if (way == Way::replace) {
    const Outcome claimed = claimEarlier();
    if (claimed != Outcome::ok) return claimed;
  }
  {
    EndingsHeld held;
    const Outcome made = createNewFile();
    if (made == Outcome::ok) {
      state.writeBack = true;
      arm(way);
      return made;
    }
    if (made != Outcome::folderRefuses || whenFolderRefuses == Way::refuse) return made;
  }
  return openAs(whenFolderRefuses, Way::refuse);
}

// Opens the output as `way` says.
Outcome openAs(Way way, Way whenFolderRefuses) {
  switch (way) {
    case Way::refuse:
      return Outcome::failed;
    case Way::newFile:
    case Way::replace:
      return createNew(way, whenFolderRefuses);
    case Way::inPlace:
    case Way::standardOutput: {
      // A FIFO's open waits here for its reader, with ending events let
      // through: nothing has changed yet.
      const Outcome opened = way == Way::inPlace ? openInPlace() : openStandardOutput();
      if (opened != Outcome::ok) return opened;
      EndingsHeld held;
      return guardInPlace(way);
    }
    case Way::createInPlace: {
      EndingsHeld held;
      const Outcome made = createInPlace();
      return made == Outcome::ok ? guardInPlace(way) : made;
    }
    case Way::throughLink: {
      const Outcome made = createThroughLink();
      return made == Outcome::ok ? Outcome::raced : made;
    }
  }
  return Outcome::failed;
}

// Gives the new file the name, waiting out another program that holds it.
bool claimName() {
  for (const unsigned wait : kBusyWaits) {
    const Outcome put = putInPlace();
    if (put != Outcome::busy) return put == Outcome::ok;
    pause(wait);
  }
  return putInPlace() == Outcome::ok;
}

}  // namespace

bool takeBackOnEnding(void (*stopRun)()) {
  if (!armed.exchange(false)) return false;
  if (stopRun != nullptr) stopRun();
  cleanUp();
  return true;
}

}  // namespace guard

using guard::Outcome;

Output::~Output() {
  if (open_) discard();
}

bool Output::open(const char* path) { return openAs(path, false); }

bool Output::openStandardOutput() { return openAs("-", true); }

bool Output::openAs(const char* path, bool standardOutput) {
  guard::written = false;
  if (catchEndingEvents_) guard::catchEndingEvents();
  if (!guard::startOutput(path)) return false;
  for (int walk = 1; walk <= guard::kWalks; ++walk) {
    const guard::Walk found =
        standardOutput ? guard::Walk{Outcome::ok, guard::Found::standardOutput} : guard::walk();
    const guard::Rule& rule = guard::kRules[static_cast<std::size_t>(found.found)];
    const Outcome opened = found.outcome == Outcome::ok
                               ? guard::openAs(rule.way, rule.whenFolderRefuses)
                               : found.outcome;
    if (opened == Outcome::ok) {
      open_ = true;
      return true;
    }
    guard::takeBackAndRelease();
    if (opened != Outcome::raced) return false;
  }
  return false;
}

ByteSink Output::sink() {
  return {nullptr, [](void*, const char* data, std::size_t size) {
            guard::written = true;
            return guard::writeBytes(data, size, guard::state.writeBack);
          }};
}

bool Output::keep() {
  open_ = false;
  // The data reaches the disk before the result takes the name, or before
  // success is reported for a file written in place; an ending event may
  // still take it back meanwhile.
  const guard::Way way = guard::state.way;
  const bool replacing = way == guard::Way::newFile || way == guard::Way::replace;
  bool kept = !(replacing || guard::state.regular) || guard::syncData();
  guard::EndingsHeld held;
  if (!guard::armed.exchange(false)) return false;  // an ending event took it back
  if (kept && replacing) kept = guard::claimName();
  if (!kept) guard::cleanUp();
  guard::release();
  return kept;
}

void Output::discard() {
  open_ = false;
  guard::takeBackAndRelease();
}

}  // namespace tarnwick
