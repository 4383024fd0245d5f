#include "cli/output_guard.h"

#include "cli/output_guard_system.h"

namespace tarnwick {

std::atomic<bool> outputWritten{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read from signal handlers");

namespace guard {

State state;

namespace {

// Claimed by whoever takes back first: the run's own failure path or the
// handler of an ending event.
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
  switch (state.mode) {
    case Mode::none:
      return;
    case Mode::replace:
      removeNewFile();
      return;
    case Mode::inPlace:
    case Mode::standardOutput:
      // A file that neither was emptied nor got a byte holds what it held.
      if (state.regular && (state.emptied || outputWritten)) cutBack();
      return;
  }
}

// Lets go of the output once it is kept or taken back.
void release() {
  releaseFiles();
  state = State{};
}

}  // namespace

void arm() { armed = true; }

bool takeBackOnEnding(void (*stopRun)()) {
  if (!armed.exchange(false)) return false;
  if (stopRun != nullptr) stopRun();
  cleanUp();
  return true;
}

}  // namespace guard

std::FILE* openOutput(const char* path) {
  guard::state = guard::State{};
  outputWritten = false;
  guard::catchEndingEvents();
  std::FILE* const output = guard::openFile(path);
  if (output == nullptr) {
    guard::EndingsHeld held;
    if (guard::armed.exchange(false)) guard::cleanUp();
    guard::release();
  }
  return output;
}

ByteSink outputSink(std::FILE* output) {
  return {output, [](void* context, const char* data, std::size_t size) {
            outputWritten = true;
            if (std::fwrite(data, 1, size, static_cast<std::FILE*>(context)) != size) return false;
            guard::wroteBytes(size);
            return true;
          }};
}

bool keepOutput(std::FILE* output) {
  bool kept = std::fclose(output) == 0;
  // The data reaches the disk before the result takes the name, or before
  // success is reported for a file written in place; an ending event may
  // still take it back meanwhile.
  const bool onDisk = guard::state.mode == guard::Mode::replace || guard::state.regular;
  if (kept && onDisk) kept = guard::syncData();
  guard::EndingsHeld held;
  if (!guard::armed.exchange(false)) return false;
  if (kept && guard::state.mode == guard::Mode::replace) kept = guard::putInPlace();
  if (!kept) guard::cleanUp();
  guard::release();
  return kept;
}

void discardOutput(std::FILE* output) {
  std::fclose(output);
  guard::EndingsHeld held;
  if (guard::armed.exchange(false)) guard::cleanUp();
  guard::release();
}

}  // namespace tarnwick
