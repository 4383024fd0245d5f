// Every text the tool shows. The tests word what they expect with these
// same functions where they hold the tool to its core.
#pragma once

#include <cstdio>

#include "srec/continuity.h"
#include "srec/pass.h"

namespace tarnwick {

/// The help text, shown when the tool is run without arguments.
extern const char kHelpText[];

/// "tarnwick VERSION" and the copyright line, for --version.
extern const char kVersionText[];

/// The two lines shown for a wrong number of arguments.
extern const char kUsageError[];

/// Prints a message to `console` as printf does; nothing when `console` is
/// null (messages dropped, as when both standard streams carry data).
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void say(std::FILE* console, const char* format, ...);

/// "S-record has gaps: ..." for `gap`.
void printGapWarning(std::FILE* console, const Gap& gap);

/// A gap sink that prints each gap's warning to `console`; drops them when
/// it is null.
GapSink gapWarnings(std::FILE* console);

/// Words a failed pass; prints nothing for a pass that went well. Lines
/// count from 1 by line feeds. Null `console`: nothing.
void printPassFailure(std::FILE* console, const PassResult& result, const char* inputName,
                      const char* outputName);

}  // namespace tarnwick
