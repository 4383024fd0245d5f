// What the command line asks for, worked out before anything is done.
#pragma once

#include <cstdint>
#include <optional>

namespace tarnwick {

/// What a run of the tool is to do.
enum class Action {
#define TARNWICK_ACTION(name, meaning) name,
#include "cli/actions.def"
#undef TARNWICK_ACTION
};

/// The command line, taken apart.
struct Command {
  Action action = Action::help;
  const char* inputName = nullptr;   ///< for relocate: the file to read
  const char* outputName = nullptr;  ///< for relocate: the file to write
  /// Where the first data record goes; nothing when the address argument
  /// was refused, which is reported only once both files are open.
  std::optional<uint32_t> targetAddr = 0;
};

/// Takes apart `tarnwick inputFilename outputFilename [address]` as `main`
/// receives it. A lone argument asks for help (--help, -h, and /? when
/// `slashHelp`, as on Windows) or the version (--version, -V); any
/// other lone argument is a usage error. Opens nothing and prints nothing.
Command parseCommandLine(int argc, const char* const* argv, bool slashHelp = false);

}  // namespace tarnwick
