// The relocation for JavaScript: the same core and the same messages as the
// command-line tool, over input read, output written and messages shown by
// the caller. Reads are asynchronous on the JavaScript side (a browser
// file's stream); Asyncify lets the pass wait for them as for a file.
#include <emscripten.h>

#include <cstdint>
#include <cstring>

#include "cli/messages.h"
#include "hex/hex.h"
#include "srec/pass.h"

namespace {

using tarnwick::PassStatus;

// The caller's side, set on the module before a run: tarnwickRead(buffer,
// capacity) resolves to the bytes it put there (0 at the end, -1 on an
// error); tarnwickWrite(buffer, size) takes output bytes and says whether it
// could; tarnwickMessage(text) shows one message line.
EM_ASYNC_JS(int, readInput, (char* buffer, int capacity), {
  return await Module.tarnwickRead(buffer, capacity);
});

EM_JS(int, writeOutput, (const char* data, int size), {
  return Module.tarnwickWrite(data, size) ? 1 : 0;
});

EM_JS(void, showMessage, (const char* text), {
  Module.tarnwickMessage(UTF8ToString(text));
});

char failure[tarnwick::kMessageSize];

}  // namespace

extern "C" {

/// The address argument's rule: 1 and the address in `*address`, or 0 when
/// it is refused.
EMSCRIPTEN_KEEPALIVE int tarnwick_parse_address(const char* text, uint32_t* address) {
  *address = tarnwick::parseHexAddress(text);
  return *address != tarnwick::kBadAddress;
}

/// The tool's message for a refused address.
EMSCRIPTEN_KEEPALIVE const char* tarnwick_bad_address_message() {
  return tarnwick::kBadAddressMessage;
}

/// Relocates what tarnwickRead gives to `targetAddr`, with CR LF line ends
/// when `crlf`. Gap warnings go to tarnwickMessage as they come. Returns 0
/// when the output is complete; otherwise 1, with the failure worded in
/// tarnwick_failure(), the names in it as given. The output written so far
/// is then incomplete: the caller drops it.
EMSCRIPTEN_KEEPALIVE int tarnwick_relocate(uint32_t targetAddr, int crlf, const char* inputName,
                                            const char* outputName) {
  failure[0] = '\0';
  const tarnwick::ByteSource source{nullptr, [](void*, char* buffer, std::size_t capacity) {
    return static_cast<std::ptrdiff_t>(readInput(buffer, static_cast<int>(capacity)));
  }};
  const tarnwick::ByteSink sink{nullptr, [](void*, const char* data, std::size_t size) {
    return writeOutput(data, static_cast<int>(size)) != 0;
  }};
  const tarnwick::GapSink gaps{nullptr, [](void*, const tarnwick::Gap& gap) {
    char text[tarnwick::kMessageSize];
    tarnwick::formatGapWarning(text, sizeof text, gap);
    showMessage(text);
  }};
  tarnwick::PassOptions options;
  options.lineEnd = crlf != 0 ? tarnwick::LineEnd::crlf : tarnwick::LineEnd::lf;
  const tarnwick::PassResult result =
      tarnwick::runRelocation(source, sink, targetAddr, gaps, options);
  if (result.status == PassStatus::ok) return 0;
  tarnwick::formatPassFailure(failure, sizeof failure, result, inputName, outputName);
  return 1;
}

/// The last run's failure, worded as the tool words it.
EMSCRIPTEN_KEEPALIVE const char* tarnwick_failure() { return failure; }

/// The tool's other texts, for a front end that opens files itself: 0 the
/// help text, 1 the usage error, 2 the input, 3 the output cannot be
/// opened, 4 the output names the input; `name` fills the last three.
EMSCRIPTEN_KEEPALIVE const char* tarnwick_text(int which, const char* name) {
  const char* const named[] = {tarnwick::kCantOpenSource, tarnwick::kCantOpenOutput,
                               tarnwick::kSameFile};
  switch (which) {
    case 0: return tarnwick::kHelpText;
    case 1: return tarnwick::kUsageError;
    default:
      tarnwick::formatWithName(failure, sizeof failure, named[(which - 2) % 3], name);
      return failure;
  }
}

}  // extern "C"
