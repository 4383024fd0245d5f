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

int relocateFile(const Command& command) {
  const char* const inputName = command.inputName;
  const char* const outputName = command.outputName;
  std::FILE* const console = messageStream(inputName, outputName);
  // Taken first: out of memory, the run touches no file.
  PassBuffers buffers = allocatePassBuffers();
  if (!buffers.ok()) {
    say(console, "%s", kNotEnoughMemory);
    return kExitFailure;
  }
  // Binary mode on every platform: the pass treats CR as white space and
  // Ctrl-Z as the end of the input, and writes the platform's line end.
  FileHandle input(namesClosedStandardStream(inputName) ? nullptr : std::fopen(inputName, "rb"));
  if (!input || !isReadableFile(input.get())) {
    sayWithName(console, kCantOpenSource, inputName);
    return kExitFailure;
  }
  // Never put the result in the input's place.
  if (isSameFile(input.get(), outputName)) {
    sayWithName(console, kSameFile, outputName);
    return kExitFailure;
  }
  std::FILE* const output =
      namesClosedStandardStream(outputName) ? nullptr : openOutput(outputName);
  if (output == nullptr) {
    sayWithName(console, kCantOpenOutput, outputName);
    return kExitFailure;
  }
  if (command.badAddress) {
    // Examined only now that both files are open; the output is taken back
    // as after any failure.
    discardOutput(output);
    say(console, "%s", kBadAddressMessage);
    return kExitFailure;
  }

  // The pass reads and writes in large blocks of its own; stdio buffering
  // would only add copies and split reads.
  std::setvbuf(input.get(), nullptr, _IONBF, 0);
  std::setvbuf(output, nullptr, _IONBF, 0);
  PassResult result = runRelocation(fileSource(input.get()), outputSink(output),
                                    command.targetAddr, gapWarnings(console), std::move(buffers),
                                    command.lineEnd);
  input.reset();
  if (result.status != PassStatus::ok) {
    // What was written is incomplete: leave nothing that looks like a result.
    discardOutput(output);
  } else if (keepOutput(output)) {
    return kExitOk;
  } else {
    result.status = PassStatus::writeError;
  }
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
    case Action::helpOption:
      say(stdout, "%s%s", kHelpText, kHelpNote);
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
  if (!holdStandardStreams()) {
    // Without a placeholder a file the run opens could take the place of
    // a closed standard stream and receive its messages.
    sayWithName(openConsole(), kCantOpenSource, command.inputName);
    return kExitFailure;
  }
  ignoreWriteSignals();
  return relocateFile(command);
}

}  // namespace tarnwick
