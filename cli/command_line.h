// What the command line asks for, worked out before anything is done.
#pragma once

#include <cstdint>
#include <optional>

#include "srec/io.h"

namespace tarnwick {

/// What a run of the tool is to do.
enum class Action {
#define TARNWICK_ACTION(name, meaning) name,
#include "cli/actions.def"
#undef TARNWICK_ACTION
};

/// The options there are, as cli/options.def lists them.
enum class Option {
#define TARNWICK_OPTION(name, option, value, help) name,
#include "cli/options.def"
#undef TARNWICK_OPTION
};

/// The command line, taken apart.
struct Command {
  Action action = Action::help;
  const char* inputName = nullptr;   ///< for relocate: the file to read ("-": standard input)
  const char* outputName = nullptr;  ///< for relocate: the file to write ("-": standard output)
  /// Where the first data record goes; nothing when the address argument
  /// was refused, which is reported only once both files are open.
  std::optional<uint32_t> targetAddr = 0;
  bool moveStart = false;  ///< --move-start
  int minWidth = 0;        ///< --min-type: address bytes, 2 to 4; 0 when not given
  /// --offset: the distance every data record moves by, in place of the
  /// address argument.
  std::optional<int64_t> offset;
  std::optional<LineEnd> lineEnd;  ///< --line-end; the platform's when not given
  /// For unknownOption: the argument as given. For badOptionValue: the
  /// option's name and the value as given.
  const char* badArgument = nullptr;
  const char* badOption = nullptr;
};

/// "-": standard input as the input's name, standard output as the
/// output's.
inline bool namesStandardStream(const char* name) { return name[0] == '-' && name[1] == '\0'; }

/// Takes apart `tarnwick [OPTION]... inputFilename outputFilename
/// [address]` as `main` receives it. Options may come before, between or
/// after the names, as --name=value or --name value; the last of one name
/// wins; "--" ends them, and "-" alone is a name. A lone argument asks for
/// help (--help, -h, and /? when `slashHelp`, as on Windows) or the version
/// (--version, -V); any other lone argument is a usage error, and so are
/// two names with --offset and an address. Opens nothing and prints
/// nothing.
Command parseCommandLine(int argc, const char* const* argv, bool slashHelp = false);

}  // namespace tarnwick
