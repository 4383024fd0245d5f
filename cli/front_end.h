// The command line: arguments, messages, files and exit status.
#pragma once

#include <cstdio>
#include <memory>

#include "cli/output_guard.h"

namespace tarnwick {

/// Exit statuses, as cli/exit_statuses.def lists them: kExitOk, kExitFailure
/// (a file, the address or a record; the message says which), kExitUsage.
enum ExitStatus {
#define TARNWICK_EXIT(name, value, when, brief) name = value,
#include "cli/exit_statuses.def"
#undef TARNWICK_EXIT
};

/// Closes a stdio file when its handle goes.
struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, CloseFile>;

/// Which of a run's files could not be used, as the tool reports it.
enum class OpenFailure { none, cantOpenSource, sameFile, cantOpenOutput };

/// Opens a run's files as the tool does, in binary mode: the input named
/// `inputPath` (standard input when null) into `input`, checked to be
/// readable; then, unless it is the output itself, the output named
/// `outputPath` (standard output when null) into `output`, through the
/// output guard. A standard stream that was closed when the tool started,
/// or a name for one, cannot be opened.
OpenFailure openRunFiles(const char* inputPath, const char* outputPath, FileHandle& input,
                         Output& output);

/// Runs `tarnwick inputFilename outputFilename [address]` as `main` receives
/// it. Messages go to standard output, or to standard error when standard
/// output is one of the run's files. Returns the exit status.
int runCommandLine(int argc, char** argv);

}  // namespace tarnwick
