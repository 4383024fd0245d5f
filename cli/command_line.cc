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

struct OptionSpec {
  Option option;
  const char* name;
  bool takesValue;
};

constexpr OptionSpec kOptions[] = {
#define TARNWICK_OPTION(id, option, value, help) {Option::id, option, value[0] != '\0'},
#include "cli/options.def"
#undef TARNWICK_OPTION
};

/// The option `argument` names, up to its "=" (`length` characters), or
/// null.
const OptionSpec* findOption(const char* argument, std::size_t length) {
  for (const OptionSpec& spec : kOptions) {
    if (std::strlen(spec.name) == length && std::strncmp(spec.name, argument, length) == 0) {
      return &spec;
    }
  }
  return nullptr;
}

/// "[+|-]0xHEX": a distance of up to 0xFFFFFFFE either way, under the
/// address argument's rule.
std::optional<int64_t> parseOffset(const char* text) {
  const bool down = *text == '-';
  if (*text == '+' || *text == '-') ++text;
  const std::optional<uint32_t> size = parseHexAddress(text);
  if (!size) return std::nullopt;
  return down ? -int64_t{*size} : int64_t{*size};
}

/// Sets `spec`'s option in `command` from `value`; false when it takes no
/// such value.
bool setOption(Command& command, const OptionSpec& spec, const char* value) {
  switch (spec.option) {
    case Option::moveStart:
      command.moveStart = true;
      return true;
    case Option::minType:
      if ((value[0] == 'S' || value[0] == 's') && value[1] >= '1' && value[1] <= '3' &&
          value[2] == '\0') {
        command.minWidth = value[1] - '1' + 2;
        return true;
      }
      return false;
    case Option::offset:
      command.offset = parseOffset(value);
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
    const OptionSpec* const spec = findOption(argument, length);
    if (spec == nullptr) {
      // --help and --version stand alone.
      command.action = loneArgument(argument, false) == Action::usageError ? Action::unknownOption
                                                                           : Action::usageError;
      command.badArgument = argument;
      return command;
    }
    const char* value = "";
    if (equals != nullptr) {
      value = equals + 1;
    } else if (spec->takesValue && i + 1 < argc) {
      value = argv[++i];
    }
    if ((equals != nullptr && !spec->takesValue) || !setOption(command, *spec, value)) {
      command.action = Action::badOptionValue;
      command.badOption = spec->name;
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
  if (named == 3) command.targetAddr = parseHexAddress(names[2]);
  return command;
}

}  // namespace tarnwick
