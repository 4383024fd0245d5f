// The relocation for JavaScript: the same core and the same messages as the
// command-line tool, as a plain WebAssembly module that imports four
// functions and needs no glue. Input comes from the caller's read, which
// hands over what it has; when it has nothing yet the pass stops and is run
// again once more has come, so a stream's chunks and a synchronous read
// drive it alike. Output goes to the caller's write as it is made.
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "cli/command_line.h"
#include "hex/hex.h"
#include "messages/messages.h"
#include "srec/pass.h"

// The caller's side, imported from "tarnwick": input(buffer, capacity)
// returns the bytes it put there (0 at the end, -1 on an error, -2 when
// nothing has come yet); output(data, size) takes output bytes and returns
// 1 when it could; gap(sAddr, lastAddr, lastLen, text) takes one gap and its
// warning (text, with its line end, valid during the call); belowTarget(line,
// sAddr, text) the first data record that lands below the target. None of
// them may throw: a caller's exception never unwinds through the pass. To
// stop a run, input() returns -1 or output() 0 from then on.
extern "C" {
__attribute__((import_module("tarnwick"), import_name("input"))) int tarnwickRead(char* buffer,
                                                                                  int capacity);
__attribute__((import_module("tarnwick"), import_name("output"))) int tarnwickWrite(
    const char* data, int size);
__attribute__((import_module("tarnwick"), import_name("gap"))) void tarnwickGap(uint32_t sAddr,
                                                                                uint32_t lastAddr,
                                                                                int32_t lastLen,
                                                                                const char* text);
__attribute__((import_module("tarnwick"), import_name("belowTarget"))) void tarnwickBelowTarget(
    double line, uint32_t sAddr, const char* text);
}

namespace {

using tarnwick::PassStatus;

// The tool's lists, for the package's constants and types (embed.mjs reads
// them when the module is built), as JSON: the pass's statuses, each
// failure's code by status ("" for none), the codes of the messages that report a failure,
// the command line's actions, the exit statuses and the ending signals.
const char kLists[] =
    "{\"statuses\":["
#define TARNWICK_PASS_STATUS(name, code, meaning) "\"" #name "\","
#include "srec/pass_statuses.def"
#undef TARNWICK_PASS_STATUS
    "null],\"statusCodes\":["
#define TARNWICK_PASS_STATUS(name, code, meaning) "\"" code "\","
#include "srec/pass_statuses.def"
#undef TARNWICK_PASS_STATUS
    "null],\"errorCodes\":["
#define TARNWICK_MESSAGE(name, text, shown, code) "\"" code "\","
#include "messages/diagnostics.def"
#undef TARNWICK_MESSAGE
    "null],\"actions\":["
#define TARNWICK_ACTION(name, meaning) "\"" #name "\","
#include "cli/actions.def"
#undef TARNWICK_ACTION
    "null],\"exitStatuses\":{"
#define TARNWICK_EXIT(name, value, when, brief) "\"" #name "\":" #value ","
#include "cli/exit_statuses.def"
#undef TARNWICK_EXIT
    "\"\":0},\"endingSignals\":["
#define TARNWICK_SIGNAL(name) "\"" #name "\","
#include "cli/ending_signals.def"
#undef TARNWICK_SIGNAL
    "null],\"options\":["
#define TARNWICK_OPTION(name, option, value, help) \
  "{\"name\":\"" #name "\",\"option\":\"" option "\",\"value\":\"" value "\"},"
#include "cli/options.def"
#undef TARNWICK_OPTION
    "null]}";

char text[tarnwick::kMessageSize];

// The run under way, and how the last one ended.
std::optional<tarnwick::Relocation> run;
tarnwick::PassResult last;

void endRun() { run.reset(); }

/// `words` at `out` as they stand; the end of what it wrote, or null where
/// `end` leaves too little room.
char* append(char* out, const char* end, const char* words) {
  const std::size_t n = std::strlen(words);
  if (out == nullptr || static_cast<std::size_t>(end - out) <= n) return nullptr;
  std::memcpy(out, words, n + 1);
  return out + n;
}

/// `words` at `out` as a JSON string: quotes, backslashes and line ends
/// escaped (the messages escape the other control characters of names
/// themselves); as append().
char* appendJsonString(char* out, const char* end, const char* words) {
  if (out == nullptr || end - out < 2) return nullptr;
  *out++ = '"';
  for (; *words != '\0'; ++words) {
    if (end - out < 4) return nullptr;
    const char c = *words;
    if (c == '"' || c == '\\' || c == '\n' || c == '\r') *out++ = '\\';
    *out++ = c == '\n' ? 'n' : c == '\r' ? 'r' : c;
  }
  return append(out, end, "\"");
}

}  // namespace

extern "C" {

/// The tool's lists as JSON (see kLists).
__attribute__((used)) const char* tarnwick_lists() { return kLists; }

/// The command line's rule for `argc` arguments `argv` (the program's name
/// first), as JSON with named fields: the action (as cli/actions.def names
/// it); for a run the address (null when refused), the positions in argv
/// of the input and output names, and the options given (moveStart,
/// minType "S1" to "S3", offset, lineEnd, each null when not given); for an
/// unknown option or a bad value, the tool's message.
__attribute__((used)) const char* tarnwick_parse_command_line(int argc, const char* const* argv,
                                                              int slashHelp) {
  const tarnwick::Command command = tarnwick::parseCommandLine(argc, argv, slashHelp != 0);
  const auto position = [&](const char* name) {
    for (int i = 0; i < argc; ++i) {
      if (argv[i] == name) return i;
    }
    return 0;
  };
  static const char* const kActionNames[] = {
#define TARNWICK_ACTION(name, meaning) #name,
#include "cli/actions.def"
#undef TARNWICK_ACTION
  };
  char message[tarnwick::kMessageSize] = "";
  if (command.action == tarnwick::Action::unknownOption) {
    tarnwick::formatWithName(message, sizeof message, tarnwick::kUnknownOption,
                             command.badArgument);
  } else if (command.action == tarnwick::Action::badOptionValue) {
    tarnwick::formatBadOptionValue(message, sizeof message, command.badOption, command.badArgument);
  }
  char address[16] = "null", offset[24] = "null", minType[8] = "null";
  if (command.targetAddr) std::snprintf(address, sizeof address, "%u", *command.targetAddr);
  if (command.offset)
    std::snprintf(offset, sizeof offset, "%lld", static_cast<long long>(*command.offset));
  if (command.minWidth != 0)
    std::snprintf(minType, sizeof minType, "\"S%d\"", command.minWidth - 1);
  const char* const lineEnd = !command.lineEnd                              ? "null"
                              : *command.lineEnd == tarnwick::LineEnd::crlf ? "\"crlf\""
                                                                            : "\"lf\"";
  // Room for the fields and the message with every character escaped.
  static char json[2 * tarnwick::kMessageSize + 256];
  const int n = std::snprintf(
      json, sizeof json,
      "{\"action\":\"%s\",\"address\":%s,\"input\":%d,\"output\":%d,\"moveStart\":%s,"
      "\"minType\":%s,\"offset\":%s,\"lineEnd\":%s,\"message\":",
      kActionNames[static_cast<int>(command.action)], address, position(command.inputName),
      position(command.outputName), command.moveStart ? "true" : "false", minType, offset, lineEnd);
  const char* const end = json + sizeof json;
  char* at = json + n;
  at = message[0] == '\0' ? append(at, end, "null") : appendJsonString(at, end, message);
  append(at, end, "}");
  return json;
}

/// The distance rule of --offset: 1 and the distance in `*offset`, or 0
/// when it is refused.
__attribute__((used)) int tarnwick_parse_offset(const char* argument, double* offset) {
  const std::optional<int64_t> parsed = tarnwick::parseHexOffset(argument);
  *offset = static_cast<double>(parsed.value_or(0));
  return parsed.has_value() ? 1 : 0;
}

/// The address argument's rule: 1 and the address in `*address`, or 0 when
/// it is refused.
__attribute__((used)) int tarnwick_parse_address(const char* argument, uint32_t* address) {
  const std::optional<uint32_t> parsed = tarnwick::parseHexAddress(argument);
  *address = parsed.value_or(0);
  return parsed.has_value() ? 1 : 0;
}

/// The tool's fixed texts, each with its line ends.
__attribute__((used)) const char* tarnwick_help_text() { return tarnwick::kHelpText; }
__attribute__((used)) const char* tarnwick_help_note() { return tarnwick::kHelpNote; }
__attribute__((used)) const char* tarnwick_version_text() { return tarnwick::kVersionText; }
__attribute__((used)) const char* tarnwick_usage_error() { return tarnwick::kUsageError; }
__attribute__((used)) const char* tarnwick_bad_address() { return tarnwick::kBadAddressMessage; }
__attribute__((used)) const char* tarnwick_not_enough_memory() {
  return tarnwick::kNotEnoughMemory;
}

/// The failures before a run, for the file named `name`, escaped as the
/// tool prints it.
__attribute__((used)) const char* tarnwick_cant_open_source(const char* name) {
  tarnwick::formatWithName(text, sizeof text, tarnwick::kCantOpenSource, name);
  return text;
}
__attribute__((used)) const char* tarnwick_cant_open_output(const char* name) {
  tarnwick::formatWithName(text, sizeof text, tarnwick::kCantOpenOutput, name);
  return text;
}
__attribute__((used)) const char* tarnwick_same_file(const char* name) {
  tarnwick::formatWithName(text, sizeof text, tarnwick::kSameFile, name);
  return text;
}

/// Starts relocating what input() gives to `targetAddr`, with CR LF line
/// ends when `crlf`, the start address moved when `moveStart`, every data
/// record at least `minWidth` address bytes wide (0: not asked for), and
/// with `byOffset` moved by `offset` (a whole number, either way) in place
/// of the target; tarnwick_run() does the work. 0, or 1 when there is no
/// memory for the pass.
__attribute__((used)) int tarnwick_start(uint32_t targetAddr, int crlf, int moveStart, int minWidth,
                                         int byOffset, double offset) {
  endRun();
  const tarnwick::ByteSource source{
      nullptr, [](void*, char* buffer, std::size_t capacity) {
        return static_cast<std::ptrdiff_t>(tarnwickRead(buffer, static_cast<int>(capacity)));
      }};
  const tarnwick::ByteSink sink{nullptr, [](void*, const char* data, std::size_t size) {
                                  return tarnwickWrite(data, static_cast<int>(size)) != 0;
                                }};
  const tarnwick::GapSink gaps{nullptr,
                               [](void*, const tarnwick::Gap& gap) {
                                 char warning[tarnwick::kMessageSize];
                                 tarnwick::formatGapWarning(warning, sizeof warning, gap);
                                 tarnwickGap(gap.sAddr, gap.lastAddr, gap.lastLen, warning);
                               },
                               [](void*, const tarnwick::BelowTarget& below) {
                                 char warning[tarnwick::kMessageSize];
                                 tarnwick::formatBelowTargetWarning(warning, sizeof warning, below);
                                 tarnwickBelowTarget(static_cast<double>(below.line), below.sAddr,
                                                     warning);
                               }};
  tarnwick::PassBuffers buffers = tarnwick::allocatePassBuffers();
  if (!buffers.ok()) return 1;
  tarnwick::PassOptions options;
  options.lineEnd = crlf != 0 ? tarnwick::LineEnd::crlf : tarnwick::LineEnd::lf;
  options.moveStart = moveStart != 0;
  options.minWidth = minWidth >= 2 && minWidth <= 4 ? minWidth : 0;
  if (byOffset != 0) options.offset = static_cast<int64_t>(offset);
  run.emplace(source, sink, targetAddr, gaps, std::move(buffers), options);
  return 0;
}

/// Runs the started relocation as far as the input that has come, and
/// returns its status (PassStatus): waiting (1) when input() has nothing yet
/// (run again once it has), ok (0) when the output is complete, a failure
/// otherwise; the output written so far is then incomplete, and the caller
/// drops it.
__attribute__((used)) int tarnwick_run() {
  if (!run) return static_cast<int>(PassStatus::readError);
  const tarnwick::PassResult result = run->run();
  if (result.status == PassStatus::waiting) return static_cast<int>(result.status);
  endRun();
  last = result;
  return static_cast<int>(result.status);
}

// How the last run ended, a field a call: numbers up to 2^53 cross as
// doubles, exactly.

/// The line of the record that failed (0 for none).
__attribute__((used)) double tarnwick_result_line() { return static_cast<double>(last.line); }

/// What every data address moved by, modulo 2^32.
__attribute__((used)) uint32_t tarnwick_result_offset() { return last.offset; }

/// The data records written.
__attribute__((used)) double tarnwick_result_records() {
  return static_cast<double>(last.written.records);
}

/// The lowest address of their data (0 without data).
__attribute__((used)) uint32_t tarnwick_result_lowest() { return last.written.lowest; }

/// One past the highest byte of their data (up to 2^32; 0 without data).
__attribute__((used)) double tarnwick_result_end() { return static_cast<double>(last.written.end); }

/// The widest data record type written: 1 to 3 (0 without data).
__attribute__((used)) int tarnwick_result_widest() { return last.written.widest; }

/// The last run's failure, worded as the tool words it, with the files
/// named `inputName` and `outputName`.
__attribute__((used)) const char* tarnwick_failure(const char* inputName, const char* outputName) {
  tarnwick::formatPassFailure(text, sizeof text, last, inputName, outputName);
  return text;
}

/// A failure of the pass's `status` with no record named (a write that
/// failed once the pass was done), worded as tarnwick_failure() words it.
__attribute__((used)) const char* tarnwick_failure_for(int status, const char* inputName,
                                                       const char* outputName) {
  tarnwick::PassResult result;
  result.status = static_cast<PassStatus>(status);
  tarnwick::formatPassFailure(text, sizeof text, result, inputName, outputName);
  return text;
}

}  // extern "C"
