// The command line: arguments, messages, files and exit status.
#pragma once

namespace tarnwick {

/// Exit statuses, as cli/exit_statuses.def lists them: kExitOk, kExitFailure
/// (a file, the address or a record; the message says which), kExitUsage.
enum ExitStatus {
#define TARNWICK_EXIT(name, value, when, brief) name = value,
#include "cli/exit_statuses.def"
#undef TARNWICK_EXIT
};

/// Runs `tarnwick inputFilename outputFilename [address]` as `main` receives
/// it. Messages go to standard output, or to standard error when standard
/// output is one of the run's files. Returns the exit status.
int runCommandLine(int argc, char** argv);

}  // namespace tarnwick
