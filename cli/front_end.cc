#include "cli/front_end.h"

#include <cstdio>
#include <memory>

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

int relocateFile(const Command& command) {
  const char* const inputName = command.inputName;
  const char* const outputName = command.outputName;
  std::FILE* const console = messageStream(inputName, outputName);
  // Binary mode on every platform: the pass treats CR as white space and
  // Ctrl-Z as the end of the input, and writes the platform's line end.
  FileHandle input(std::fopen(inputName, "rb"));
  if (!input) {
    // The blank line first is fixed wording, as scripts have always seen it.
    std::fprintf(console, "\nCan't open the source file: %s.\n", inputName);
    return kExitFailure;
  }
  // Opening the output empties it: never do that to the input.
  if (isSameFile(input.get(), outputName)) {
    std::fprintf(console, "Input and output are the same file: %s.\n", outputName);
    return kExitFailure;
  }
  FileHandle output(std::fopen(outputName, "wb"));
  if (!output) {
    std::fprintf(console, "Can't open the output file: %s.\n", outputName);
    return kExitFailure;
  }
  if (command.badAddress) {
    // Examined only now that both files are open: the output stays, empty.
    std::fprintf(console, "Address should be in Hex format: 0x????\n");
    return kExitFailure;
  }

  // The pass reads and writes in large blocks of its own; stdio buffering
  // would only add copies and split reads.
  std::setvbuf(input.get(), nullptr, _IONBF, 0);
  std::setvbuf(output.get(), nullptr, _IONBF, 0);
  guardOutput(output.get(), outputName);
  PassOptions options;
  options.lineEnd = command.lineEnd;
  PassResult result = runRelocation(fileSource(input.get()), fileSink(output.get()),
                                    command.targetAddr, gapWarnings(console), options);
  input.reset();
  if (!closeNow(output) && result.status == PassStatus::ok) result.status = PassStatus::writeError;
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
  holdStandardStreams();
  ignoreBrokenPipes();
  useUtf8Console();
  Command command = parseCommandLine(argc, argv);
  command.lineEnd = platformLineEnd();
  switch (command.action) {
    case Action::help:
      std::fputs(kHelpText, stdout);
      return kExitOk;
    case Action::usageError:
      std::fputs(kUsageError, stdout);
      return kExitUsage;
    case Action::relocate:
      break;
  }
  return relocateFile(command);
}

}  // namespace tarnwick
