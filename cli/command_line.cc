/*
 * Turns the argument vector into a Command in one left-to-right pass, without copying text: names
 * and bad arguments point into argv, so argv must outlive the result. Zero or one argument is
 * settled early; otherwise each option is looked up in a table built from cli/options.def, then
 * setOption checks and stores its value. The first bad option or surplus name ends the pass, and
 * the fields set so far stay filled in. The names are stored only after the loop, once their
 * number is known.
 */
#include "cli/command_line.h"

#include <cstring>

#include "hex/hex.h"

namespace tarnwick {

namespace {

bool is(const char* argument, const char* option) { return std::strcmp(argument, option) == 0; }

/// What a lone argument asks for: only options; a file name alone is a
/// usage error.
Action loneArgument(const char* argument, bool slashHelp) {
  if (is(argument, "--help") || is(argument, "-h") || (slashHelp && is(argument, "/?"))) {
    return Action::helpOption;
  }
  if (is(argument, "--version") || is(argument, "-V")) return Action::version;
  return Action::usageError;
}

struct OptionEntry {
  Option option;
  const char* name;
  bool takesValue;
};

// An entry whose value text in the list is empty takes no value.
constexpr OptionEntry kOptions[] = {
#define TARNWICK_OPTION(id, option, value, help) {Option::id, option, value[0] != '\0'},
#include "cli/options.def"
#undef TARNWICK_OPTION
};

/// The option `argument` names, up to its "=" (`length` characters), or
/// null.
const OptionEntry* findOption(const char* argument, std::size_t length) {
  for (const OptionEntry& entry : kOptions) {
    // Comparing lengths first keeps a prefix from matching: "--off" does not find "--offset",
    // while "--offset=10" is compared by its first 8 characters.
    if (std::strlen(entry.name) == length && std::strncmp(entry.name, argument, length) == 0) {
      return &entry;
    }
  }
  return nullptr;
}

/// Sets `entry`'s option in `command` from `value`; false when it takes no
/// such value.
bool setOption(Command& command, const OptionEntry& entry, const char* value) {
  switch (entry.option) {
    case Option::moveStart:
      command.moveStart = true;
      return true;
    case Option::minType:
      if ((value[0] == 'S' || value[0] == 's') && value[1] >= '1' && value[1] <= '3' &&
          value[2] == '\0') {
        // S1 gives 2, S2 gives 3 and S3 gives 4 address bytes.
        command.minWidth = value[1] - '1' + 2;
        return true;
      }
      return false;
    case Option::offset:
      command.offset = parseHexOffset(value);
      return command.offset.has_value();
    case Option::lineEnd:
      if (is(value, "lf")) {
        command.lineEnd = LineEnd::lf;
      } else if (is(value, "crlf")) {
        command.lineEnd = LineEnd::crlf;
      } else {
        return false;
      }
      return true;
  }
  return false;
}

}  // namespace

Command parseCommandLine(int argc, const char* const* argv, bool slashHelp) {
  Command command;
  if (argc <= 1) return command;
  if (argc == 2) {
    command.action = loneArgument(argv[1], slashHelp);
    return command;
  }
  const char* names[3];
  int named = 0;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const char* const argument = argv[i];
    const bool option = !optionsEnded && argument[0] == '-' && argument[1] != '\0';
    if (!option) {
      // Tested before the store, so a fourth name cannot run past the array.
      if (named == 3) {
        command.action = Action::usageError;
        return command;
      }
      names[named++] = argument;
      continue;
    }
    if (is(argument, "--")) {
      optionsEnded = true;
      continue;
    }
    const char* const equals = std::strchr(argument, '=');
    const std::size_t length =
        equals != nullptr ? static_cast<std::size_t>(equals - argument) : std::strlen(argument);
    const OptionEntry* const entry = findOption(argument, length);
    if (entry == nullptr) {
      // --help and --version stand alone.
      command.action = loneArgument(argument, false) == Action::usageError ? Action::unknownOption
                                                                           : Action::usageError;
      command.badArgument = argument;
      return command;
    }
    const char* value = "";
    if (equals != nullptr) {
      value = equals + 1;
    } else if (entry->takesValue && i + 1 < argc) {
      // The next argument is taken whatever it looks like, even "--" or one with a leading dash.
      // With none left, value stays "", which --min-type and --line-end refuse.
      value = argv[++i];
    }
    // An "=" after an option without a value is refused even when nothing follows it.
    if ((equals != nullptr && !entry->takesValue) || !setOption(command, *entry, value)) {
      command.action = Action::badOptionValue;
      command.badOption = entry->name;
      command.badArgument = value;
      return command;
    }
  }
  if (named < 2 || (named == 3 && command.offset)) {
    command.action = Action::usageError;
    return command;
  }
  command.action = Action::relocate;
  command.inputName = names[0];
  command.outputName = names[1];
  // With two names targetAddr keeps its default of 0.
  if (named == 3) command.targetAddr = parseHexAddress(names[2]);
  return command;
}

}  // namespace tarnwick
