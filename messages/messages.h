// Every text the tool shows. The tests word what they expect with these
// same functions where they hold the tool to its core.
#pragma once

#include <cstddef>
#include <cstdio>

#include "srec/continuity.h"
#include "srec/pass.h"

namespace tarnwick {

/// The help text, shown when the tool is run without arguments.
extern const char kHelpText[];

/// What --help adds to the help text: what the fixed wording above leaves
/// out or says otherwise (a gap is only a warning), the options, the exit
/// statuses and where the rest is.
extern const char kHelpNote[];

/// "tarnwick VERSION" and the copyright line, for --version.
extern const char kVersionText[];

/// Every message a run can print, each a printf format with its line end,
/// named as messages/diagnostics.def lists them: among them kUsageError (the
/// two lines shown for a wrong number of arguments), the front end's
/// failures before the pass, each with one "%s" for a file name (printed
/// with sayWithName()): kCantOpenSource (after the blank line of the fixed
/// wording), kCantOpenOutput and kSameFile; kNotEnoughMemory for the pass's
/// buffers, and kBadAddressMessage for a refused address.
#define TARNWICK_MESSAGE(name, text, shown, code) extern const char name[];
#include "messages/diagnostics.def"
#undef TARNWICK_MESSAGE

/// Prints `text` to `console` as it stands; nothing when `console` is null
/// (messages dropped, as when both standard streams carry data).
void say(std::FILE* console, const char* text);

/// Writes `format`, whose one "%s" stands for the file name `name`, into
/// `text` (`size` bytes, terminated); returns its whole length as snprintf
/// does. Each control character of the name (0x00-0x1F, 0x7F) is written
/// as \x and two upper-case hex digits, each C1 control in UTF-8
/// (U+0080-U+009F, C2 80 to C2 9F) as its two bytes so (\xC2\x9B), and so
/// is every byte that is not part of well-formed UTF-8 (a lone 0x9B, which
/// an 8-bit terminal takes for CSI), so that no name can move the cursor,
/// retitle a terminal or forge a line; all else stays as it is.
int formatWithName(char* text, std::size_t size, const char* format, const char* name);

/// Prints formatWithName()'s text whole, however long. Null `console`:
/// nothing.
void sayWithName(std::FILE* console, const char* format, const char* name);

/// Prints kBadOptionValue for the option named `option` (one of the
/// tool's) and the value `value` as given, escaped as sayWithName() does.
void sayBadOptionValue(std::FILE* console, const char* option, const char* value);

/// The same into `text` (`size` bytes), as formatWithName() writes.
int formatBadOptionValue(char* text, std::size_t size, const char* option, const char* value);

/// Longest message the format functions below write, with its terminator
/// and a long file name.
constexpr std::size_t kMessageSize = 4096;

/// Writes "S-record has gaps: ..." for `gap`, with its line end, into `text`
/// (`size` bytes, terminated); returns its length as snprintf does.
int formatGapWarning(char* text, std::size_t size, const Gap& gap);

/// "S-record has gaps: ..." for `gap`.
void printGapWarning(std::FILE* console, const Gap& gap);

/// Writes "S-record at line N lands below the target address: ..." for
/// `below`, as formatGapWarning() does.
int formatBelowTargetWarning(char* text, std::size_t size, const BelowTarget& below);

/// A gap sink that prints each warning to `console`; drops them when it is
/// null.
GapSink gapWarnings(std::FILE* console);

/// Words a failed pass into `text` as formatGapWarning() does; an empty
/// text for a pass that went well. Lines count from 1.
int formatPassFailure(char* text, std::size_t size, const PassResult& result, const char* inputName,
                      const char* outputName);

/// Prints formatPassFailure()'s text. Null `console`: nothing.
void printPassFailure(std::FILE* console, const PassResult& result, const char* inputName,
                      const char* outputName);

}  // namespace tarnwick
