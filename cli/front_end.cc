#include "cli/front_end.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "cli/command_line.h"
#include "cli/files.h"
#include "cli/messages.h"
#include "cli/output_guard.h"
#include "srec/pass.h"

namespace tarnwick {

namespace {

/// Closes a stdio file when its handle goes.
struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, CloseFile>;

/// Closes `file` now. False when closing failed: what stdio held back may
/// not have been written.
bool closeNow(FileHandle& file) { return std::fclose(file.release()) == 0; }

/// The run's output, opened with the guard already holding it: the
/// guarded signals are held back from just before it is opened until then.
struct GuardedOutput {
  FileHandle file;
  bool held = false;  ///< the guard took hold
};

GuardedOutput openGuardedOutput(const char* outputName) {
  GuardedOutput output;
  blockGuardedSignals();
  // A name that denotes the run's own standard output is written through
  // it: nothing truncated, and what the shell wrote around the run stays.
  const bool standardOutput = isSameFile(stdout, outputName);
  output.file.reset(standardOutput ? reopenStandardOutput() : std::fopen(outputName, "wb"));
  output.held = output.file && guardOutput(output.file.get(), outputName, standardOutput);
  unblockGuardedSignals();
  return output;
}

/// Takes back an output that the run opened and will not finish.
void abandonOutput(GuardedOutput& output) {
  output.file.reset();
  discardOutput();
}

int relocateFile(const Command& command) {
  const char* const inputName = command.inputName;
  const char* const outputName = command.outputName;
  std::FILE* const console = messageStream(inputName, outputName);
  // Taken first: out of memory, the run touches no file.
  PassBuffers buffers = allocatePassBuffers();
  if (!buffers.ok()) {
    say(console, "Not enough memory.\n");
    return kExitFailure;
  }
  // Binary mode on every platform: the pass treats CR as white space and
  // Ctrl-Z as the end of the input, and writes the platform's line end.
  FileHandle input(namesClosedStandardStream(inputName) ? nullptr : std::fopen(inputName, "rb"));
  if (!input || !isReadableFile(input.get())) {
    // The blank line first is fixed wording, as scripts have always seen it.
    say(console, "\nCan't open the source file: %s.\n", inputName);
    return kExitFailure;
  }
  // Opening the output empties it: never do that to the input.
  if (isSameFile(input.get(), outputName)) {
    say(console, "Input and output are the same file: %s.\n", outputName);
    return kExitFailure;
  }
  GuardedOutput output;
  if (!namesClosedStandardStream(outputName)) output = openGuardedOutput(outputName);
  if (!output.file) {
    say(console, "Can't open the output file: %s.\n", outputName);
    return kExitFailure;
  }
  if (!output.held) {
    abandonOutput(output);
    say(console, "Can't open the output file: %s.\n", outputName);
    return kExitFailure;
  }
  if (command.badAddress) {
    // Examined only now that both files are open; the output is taken back
    // so that no empty file looks like a result to make.
    abandonOutput(output);
    say(console, "%s", kBadAddressMessage);
    return kExitFailure;
  }

  // The pass reads and writes in large blocks of its own; stdio buffering
  // would only add copies and split reads.
  std::setvbuf(input.get(), nullptr, _IONBF, 0);
  std::setvbuf(output.file.get(), nullptr, _IONBF, 0);
  PassResult result = runRelocation(fileSource(input.get()), fileSink(output.file.get()),
                                    command.targetAddr, gapWarnings(console), std::move(buffers),
                                    command.lineEnd);
  input.reset();
  if (!closeNow(output.file) && result.status == PassStatus::ok) {
    result.status = PassStatus::writeError;
  }
  if (result.status == PassStatus::ok) {
    keepOutput();
    return kExitOk;
  }
  // What was written is incomplete: leave nothing that looks like a result.
  discardOutput();
  printPassFailure(console, result, inputName, outputName);
  return kExitFailure;
}

}  // namespace

int runCommandLine(int argc, char** argv) {
  useUtf8Console();
  Command command = parseCommandLine(argc, argv, slashQuestionIsHelp());
  command.lineEnd = platformLineEnd();
  switch (command.action) {
    case Action::help:
      say(stdout, "%s", kHelpText);
      return kExitOk;
    case Action::version:
      say(stdout, "%s", kVersionText);
      return kExitOk;
    case Action::usageError:
      say(stdout, "%s", kUsageError);
      return kExitUsage;
    case Action::relocate:
      break;
  }
  // Only a run opens files: before it does, no file may take the place of
  // a closed standard stream, and write errors must show as such.
  holdStandardStreams();
  ignoreWriteSignals();
  return relocateFile(command);
}

}  // namespace tarnwick
