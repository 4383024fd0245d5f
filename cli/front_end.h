// The command line: arguments, messages, files and exit status.
#pragma once

namespace tarnwick {

/// Exit statuses.
enum ExitStatus {
  kExitOk = 0,       ///< help shown, or the file relocated
  kExitFailure = 1,  ///< a file or record problem; the message says which
  kExitUsage = 2,    ///< wrong number of arguments
};

/// Runs `tarnwick inputFilename outputFilename [address]` as `main` receives
/// it. Messages go to standard output, or to standard error when standard
/// output is one of the run's files. Returns the exit status.
int runCommandLine(int argc, char** argv);

}  // namespace tarnwick
