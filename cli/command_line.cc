#include "cli/command_line.h"

#include "hex/hex.h"

namespace tarnwick {

namespace {

bool is(const char* argument, const char* option) {
  while (*argument != '\0' && *argument == *option) {
    ++argument;
    ++option;
  }
  return *argument == *option;
}

/// What a lone argument asks for: only options; a file name alone is a
/// usage error.
Action loneArgument(const char* argument, bool slashHelp) {
  if (is(argument, "--help") || is(argument, "-h") || (slashHelp && is(argument, "/?"))) {
    return Action::helpOption;
  }
  if (is(argument, "--version") || is(argument, "-V")) return Action::version;
  return Action::usageError;
}

}  // namespace

Command parseCommandLine(int argc, const char* const* argv, bool slashHelp) {
  Command command;
  if (argc == 1) return command;
  if (argc == 2) {
    command.action = loneArgument(argv[1], slashHelp);
    return command;
  }
  if (argc != 3 && argc != 4) {
    command.action = Action::usageError;
    return command;
  }
  command.action = Action::relocate;
  command.inputName = argv[1];
  command.outputName = argv[2];
  if (argc == 4) command.targetAddr = parseHexAddress(argv[3]);
  return command;
}

}  // namespace tarnwick
