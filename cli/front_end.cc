#include "cli/front_end.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "cli/command_line.h"
#include "cli/output_guard.h"
#include "cli/platform.h"
#include "messages/messages.h"
#include "srec/pass.h"

namespace tarnwick {

namespace {

/// Opens `command`'s input into `input` and its output into `output`;
/// false when either cannot be used, which is then reported. "-" is the
/// standard stream.
bool openFiles(const Command& command, std::FILE* console, FileHandle& input, Output& output) {
  const auto path = [](const char* name) { return namesStandardStream(name) ? nullptr : name; };
  switch (openRunFiles(path(command.inputName), path(command.outputName), input, output)) {
    case OpenFailure::none:
      return true;
    case OpenFailure::cantOpenSource:
      sayWithName(console, kCantOpenSource, command.inputName);
      return false;
    case OpenFailure::sameFile:
      sayWithName(console, kSameFile, command.outputName);
      return false;
    case OpenFailure::cantOpenOutput:
      sayWithName(console, kCantOpenOutput, command.outputName);
      return false;
  }
  return false;
}

int relocateFile(const Command& command) {
  std::FILE* const console = messageStream(command.inputName, command.outputName);
  // Taken first: out of memory, the run touches no file.
  PassBuffers buffers = allocatePassBuffers();
  if (!buffers.ok()) {
    say(console, kNotEnoughMemory);
    return kExitFailure;
  }
  FileHandle input;
  Output output;
  if (!openFiles(command, console, input, output)) return kExitFailure;
  if (!command.targetAddr) {
    // Examined only now that both files are open; the output is taken back
    // as after any failure.
    output.discard();
    say(console, kBadAddressMessage);
    return kExitFailure;
  }
  // The pass reads and writes in large blocks of its own; stdio buffering
  // would only add copies and split reads.
  std::setvbuf(input.get(), nullptr, _IONBF, 0);
  PassOptions options;
  options.lineEnd = command.lineEnd.value_or(platformLineEnd());
  options.moveStart = command.moveStart;
  options.minWidth = command.minWidth;
  options.offset = command.offset;
  PassResult result = runRelocation(fileSource(input.get()), output.sink(), *command.targetAddr,
                                    gapWarnings(console), std::move(buffers), options);
  input.reset();
  if (result.status != PassStatus::ok) {
    // What was written is incomplete: leave nothing that looks like a result.
    output.discard();
  } else if (output.keep()) {
    return kExitOk;
  } else {
    result.status = PassStatus::writeError;
  }
  printPassFailure(console, result, command.inputName, command.outputName);
  return kExitFailure;
}

}  // namespace

OpenFailure openRunFiles(const char* inputPath, const char* outputPath, FileHandle& input,
                         Output& output) {
  // Binary mode on every platform: the pass treats CR as white space and
  // Ctrl-Z as the end of the input, and writes the chosen line end.
  if (inputPath == nullptr) {
    input.reset(openStandardInput());
  } else {
    input.reset(namesClosedStandardStream(inputPath) ? nullptr : openInput(inputPath));
  }
  if (!input || !isReadableFile(input.get())) return OpenFailure::cantOpenSource;
  // Never put the result in the input's place.
  if (outputPath == nullptr ? isSameStream(input.get(), stdout)
                            : isSameFile(input.get(), outputPath)) {
    return OpenFailure::sameFile;
  }
  const bool opened = outputPath == nullptr
                          ? !standardOutputWasClosed() && output.openStandardOutput()
                          : !namesClosedStandardStream(outputPath) && output.open(outputPath);
  return opened ? OpenFailure::none : OpenFailure::cantOpenOutput;
}

int runCommandLine(int argc, char** argv) {
  useUtf8Console();
  const Command command = parseCommandLine(argc, argv, slashQuestionIsHelp());
  if (command.action != Action::relocate) {
    // A fixed text and done: written straight out, with no buffer to set up.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
  }
  switch (command.action) {
    case Action::help:
      say(stdout, kHelpText);
      return kExitOk;
    case Action::helpOption:
      say(stdout, kHelpText);
      say(stdout, kHelpNote);
      return kExitOk;
    case Action::version:
      say(stdout, kVersionText);
      return kExitOk;
    case Action::usageError:
      say(stdout, kUsageError);
      return kExitUsage;
    case Action::unknownOption:
      sayWithName(stdout, kUnknownOption, command.badArgument);
      return kExitUsage;
    case Action::badOptionValue:
      sayBadOptionValue(stdout, command.badOption, command.badArgument);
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
