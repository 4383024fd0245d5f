#include "messages/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "help_exit_statuses.h"

namespace tarnwick {

#define TARNWICK_COPYRIGHT "Copyright (c) 2026 The tarnwick authors\n"

// Fixed wording, kept as users and scripts have always seen it: the banner
// line with its own version, "quits at first line" (a gap is only warned
// about), the argument names of the usage line. Only the copyright line is
// ours to word.
const char kHelpText[] = "Quorlane \t V2.00 19Nov2001\n" TARNWICK_COPYRIGHT
                         "\n"
                         "tarnwick 'Quorlane' moves code at first address\n"
                         "found in S-Record file to given address on command line. tarnwick\n"
                         "quits at first line of input file in which the address doesn't\n"
                         "follow in sequence to that of the previous line.\n"
                         "It works for all types of S-Records.\n\n"
                         "Usage: tarnwick inputFilename outputFilename [address]\n\n"
                         "  where\n\n"
                         "      inputFilename = S-Record containing original code\n"
                         "     outputFilename = S-Record to contain relocated code\n"
                         "            address = \"0x????\" 8, 16, or 32 bit hex address of\n"
                         "                      relocated code (default = 0)\n\n";

// Ours to word, and short: the help text above stays as scripts know it.
const char kHelpNote[] =
    "Notes:\n"
    "  A data record that does not start where the one before it ended is only\n"
    "  warned about (\"S-record has gaps\"); the run goes on and the output is\n"
    "  complete.\n"
    "  So is the first data record that lands below the target address.\n"
    "  S4, S5 and S6 records and stray tokens are dropped; a token of hex\n"
    "  digits with no digit for its type is a broken record.\n"
    "  A record whose new address outgrows its type is widened to S2 or S3,\n"
    "  and written as two where it would need a count above 0xFF.\n"
    "  Every record written is checked first (its length against its count,\n"
    "  its hex digits, its checksum), and a file with no record fails. So is\n"
    "  every S5 and S6, and its count against the data records before it.\n"
    "  No data record may move below address 0 or past 0xFFFFFFFF.\n"
    "  Options, alone: --help (-h) shows this text, --version (-V) the "
    "version.\n"
    "  Options of a run, before, between or after the names, as --name=value\n"
    "  or --name value (-- ends them; - names standard input or output):\n"
#define TARNWICK_OPTION(name, option, value, help) "    " option value ": " help "\n"
#include "cli/options.def"
#undef TARNWICK_OPTION
    TARNWICK_HELP_EXIT_STATUSES
#ifdef _WIN32
    "  See tarnwick-manual.txt beside tarnwick.exe for the rest.\n";
#else
    "  See man tarnwick for the rest.\n";
#endif

// The release, from project() in CMakeLists.txt, first: what build scripts
// read.
const char kVersionText[] = "tarnwick " TARNWICK_VERSION "\n" TARNWICK_COPYRIGHT;

// Every message, from the one list the manual is made from.
#define TARNWICK_MESSAGE(name, text, shown, code) const char name[] = text;
#include "messages/diagnostics.def"
#undef TARNWICK_MESSAGE

void say(std::FILE* console, const char* text) {
  if (console != nullptr) std::fwrite(text, 1, std::strlen(text), console);
}

namespace {

/// Prints the text `write(text, size)` words, whole: on the stack when it
/// fits, else in a block of its own size.
template <typename Write>
void sayWhole(std::FILE* console, Write write) {
  if (console == nullptr) return;
  char text[kMessageSize];
  const int n = write(text, sizeof text);
  if (n < 0) return;
  if (static_cast<std::size_t>(n) < sizeof text) {
    std::fwrite(text, 1, static_cast<std::size_t>(n), console);
    return;
  }
  const std::size_t size = static_cast<std::size_t>(n) + 1;
  Block longer = allocateBlock(size);
  if (longer == nullptr) return;
  write(longer.get(), size);
  std::fwrite(longer.get(), 1, size - 1, console);
}

}  // namespace

namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

/// The length of the well-formed UTF-8 sequence at `s` (1 to 4 bytes), or
/// 0: a stray continuation byte, an overlong form, a surrogate, a code
/// point past U+10FFFF, or a sequence cut short (by the terminator too).
int utf8Length(const unsigned char* s) {
  const unsigned char b = s[0];
  if (b < 0x80) return 1;
  if (b < 0xC2) return 0;
  if (b < 0xE0) return isContinuation(s[1]) ? 2 : 0;
  if (b < 0xF0) {
    if (!isContinuation(s[1]) || !isContinuation(s[2])) return 0;
    if ((b == 0xE0 && s[1] < 0xA0) || (b == 0xED && s[1] > 0x9F)) return 0;
    return 3;
  }
  if (b < 0xF5) {
    if (!isContinuation(s[1]) || !isContinuation(s[2]) || !isContinuation(s[3])) return 0;
    if ((b == 0xF0 && s[1] < 0x90) || (b == 0xF4 && s[1] > 0x8F)) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

int formatWithName(char* text, std::size_t size, const char* format, const char* name) {
  std::size_t n = 0;
  const auto put = [&](char c) {
    if (n + 1 < size) text[n] = c;
    ++n;
  };
  const auto putEscaped = [&](unsigned char byte) {
    put('\\');
    put('x');
    put("0123456789ABCDEF"[byte >> 4]);
    put("0123456789ABCDEF"[byte & 0xF]);
  };
  for (const char* f = format; *f != '\0'; ++f) {
    if (f[0] != '%' || f[1] != 's') {
      put(*f);
      continue;
    }
    ++f;
    const auto* c = reinterpret_cast<const unsigned char*>(name);
    while (*c != '\0') {
      const int length = utf8Length(c);
      // Shown as they are: well-formed UTF-8 but for the C0 and C1 controls
      // and DEL. Terminals act on a C1 control (U+0080-U+009F; U+009B is
      // CSI) as on its C0 twin, and an 8-bit one on a lone byte 0x80-0x9F.
      const bool control =
          length == 1 ? *c < 0x20 || *c == 0x7F : length == 2 && *c == 0xC2 && c[1] <= 0x9F;
      if (length == 0 || control) {
        const int escaped = length == 0 ? 1 : length;
        for (int i = 0; i < escaped; ++i) putEscaped(*c++);
        continue;
      }
      for (int i = 0; i < length; ++i) put(static_cast<char>(*c++));
    }
  }
  if (size > 0) text[n < size ? n : size - 1] = '\0';
  return static_cast<int>(n);
}

namespace {

/// kBadOptionValue with the option's name in it, which is the tool's own:
/// what is left is a format for the value.
struct BadOptionValueFormat {
  char text[sizeof kBadOptionValue + 64];
  explicit BadOptionValueFormat(const char* option) {
    std::snprintf(text, sizeof text, kBadOptionValue, option, "%s");
  }
};

}  // namespace

int formatBadOptionValue(char* text, std::size_t size, const char* option, const char* value) {
  return formatWithName(text, size, BadOptionValueFormat(option).text, value);
}

void sayBadOptionValue(std::FILE* console, const char* option, const char* value) {
  sayWithName(console, BadOptionValueFormat(option).text, value);
}

void sayWithName(std::FILE* console, const char* format, const char* name) {
  sayWhole(console,
           [&](char* text, std::size_t size) { return formatWithName(text, size, format, name); });
}

namespace {

// One formatting call for every message: each libc function the tool uses
// is bound when it starts, and start-up is what a user of small images pays.
int format(char* text, std::size_t size, const char* form, ...) {
  va_list arguments;
  va_start(arguments, form);
  const int n = std::vsnprintf(text, size, form, arguments);
  va_end(arguments);
  return n;
}

}  // namespace

int formatGapWarning(char* text, std::size_t size, const Gap& gap) {
  return format(text, size, kGapFormat, static_cast<unsigned>(gap.sAddr),
                static_cast<unsigned>(gap.lastAddr), static_cast<unsigned>(gap.lastLen));
}

void printGapWarning(std::FILE* console, const Gap& gap) {
  sayWhole(console,
           [&](char* text, std::size_t size) { return formatGapWarning(text, size, gap); });
}

int formatBelowTargetWarning(char* text, std::size_t size, const BelowTarget& below) {
  return format(text, size, kBelowTarget, static_cast<unsigned long long>(below.line),
                static_cast<unsigned>(below.sAddr));
}

GapSink gapWarnings(std::FILE* console) {
  if (console == nullptr) return {};
  return {
      console,
      [](void* context, const Gap& gap) { printGapWarning(static_cast<std::FILE*>(context), gap); },
      [](void* context, const BelowTarget& below) {
        sayWhole(static_cast<std::FILE*>(context), [&](char* text, std::size_t size) {
          return formatBelowTargetWarning(text, size, below);
        });
      }};
}

int formatPassFailure(char* text, std::size_t size, const PassResult& result, const char* inputName,
                      const char* outputName) {
  const auto line = static_cast<unsigned long long>(result.line);
  switch (result.status) {
    case PassStatus::ok:
    case PassStatus::waiting:
      break;
    case PassStatus::readError:
      return formatWithName(text, size, kReadFailed, inputName);
    case PassStatus::writeError:
      return formatWithName(text, size, kWriteFailed, outputName);
    case PassStatus::malformedRecord:
      return format(text, size, kMalformedRecord, line);
    case PassStatus::wrongChecksum:
      return format(text, size, kWrongChecksum, line);
    case PassStatus::noRecords:
      return formatWithName(text, size, kNoRecords, inputName);
    case PassStatus::runsPastTop:
      return format(text, size, kRunsPastTop, line);
    case PassStatus::runsBelowZero:
      return format(text, size, kRunsBelowZero, line);
    case PassStatus::countMismatch:
      return format(text, size, kCountMismatch, line,
                    static_cast<unsigned long long>(result.countSaid),
                    static_cast<unsigned long long>(result.countBefore));
  }
  return format(text, size, "%s", "");
}

void printPassFailure(std::FILE* console, const PassResult& result, const char* inputName,
                      const char* outputName) {
  // Names may be long: room for them, on the heap only when needed.
  sayWhole(console, [&](char* text, std::size_t size) {
    return formatPassFailure(text, size, result, inputName, outputName);
  });
}

}  // namespace tarnwick
