// What the command line asks for, worked out before anything is done.
#pragma once

#include <cstdint>

#include "srec/io.h"

namespace tarnwick {

/// What a run of the tool is to do.
enum class Action {
  help,        ///< no arguments: show the help text
  helpOption,  ///< --help alone: the help text and a note on what it leaves out
  version,     ///< --version alone: show the version
  usageError,  ///< the wrong number of arguments
  relocate,    ///< relocate `inputName` to `outputName`
};

/// The command line, taken apart.
struct Command {
  Action action = Action::help;
  const char* inputName = nullptr;   ///< for relocate: the file to read
  const char* outputName = nullptr;  ///< for relocate: the file to write
  uint32_t targetAddr = 0;           ///< where the first data record goes
  /// The address argument was refused. It is reported only once both files
  /// are open, so such a run still creates or empties the output.
  bool badAddress = false;
  LineEnd lineEnd = LineEnd::lf;     ///< set by the front end to the platform's
};

/// Takes apart `tarnwick inputFilename outputFilename [address]` as `main`
/// receives it. A lone argument asks for help (--help, -h, and /? when
/// `slashHelp`, as on Windows) or the version (--version, -V); any
/// other lone argument is a usage error. Opens nothing and prints nothing.
Command parseCommandLine(int argc, const char* const* argv, bool slashHelp = false);

}  // namespace tarnwick
