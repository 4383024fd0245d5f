#include "cli/command_line.h"

#include "hex/hex.h"

namespace tarnwick {

Command parseCommandLine(int argc, const char* const* argv) {
  Command command;
  if (argc == 1) return command;
  if (argc != 3 && argc != 4) {
    command.action = Action::usageError;
    return command;
  }
  command.action = Action::relocate;
  command.inputName = argv[1];
  command.outputName = argv[2];
  if (argc == 4) {
    command.targetAddr = parseHexAddress(argv[3]);
    command.badAddress = command.targetAddr == kBadAddress;
  }
  return command;
}

}  // namespace tarnwick
