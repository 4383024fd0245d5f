// The relocation for JavaScript: the same core and the same messages as the
// command-line tool, over input read, output written and messages shown by
// the caller. Reads are synchronous: the caller hands over what it has (a
// chunk of a browser file's stream, fs.readSync in Node), and when it has
// nothing yet the pass stops and is run again once more has come. So the
// pass runs as plain WebAssembly, with no instrumentation to wait for a
// promise.
#include <emscripten.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "hex/hex.h"
#include "messages/messages.h"
#include "srec/pass.h"

namespace {

using tarnwick::PassStatus;

// The caller's side, set on the module before a run: tarnwickRead(buffer,
// capacity) returns the bytes it put there (0 at the end, -1 on an error,
// -2 when nothing has come yet);
// tarnwickWrite(buffer, size) takes output bytes and says whether it could;
// tarnwickMessage(text) shows one message line.
EM_JS(int, readInput, (char* buffer, int capacity),
      { return Module.tarnwickRead(buffer, capacity); });

EM_JS(int, writeOutput, (const char* data, int size),
      { return Module.tarnwickWrite(data, size) ? 1 : 0; });

EM_JS(void, showMessage, (const char* text), { Module.tarnwickMessage(UTF8ToString(text)); });

char failure[tarnwick::kMessageSize];

/// What the page tells after a run, read from the records as they are
/// written: the data records, the lowest address and the end of the highest
/// data, and the widest type (1 to 3).
struct Summary {
  uint64_t records = 0;
  uint32_t lowest = 0xFFFFFFFF;
  uint64_t end = 0;
  int widest = 0;
  // The head of the line being written, up to its address.
  char head[12] = {};
  int held = 0;  // characters of it so far; -1 past the head
};
Summary summary;

/// Takes in a written data record's head; the pass has checked its digits
/// and its count.
void takeHead(const Summary& s) {
  const int width = s.head[1] - '0' + 1;
  const unsigned count = tarnwick::hexByteValueAt(s.head + 2);
  uint32_t address = 0;
  for (int i = 0; i < width; ++i) {
    address = address << 8 | tarnwick::hexByteValueAt(s.head + 4 + 2 * i);
  }
  const auto data = static_cast<uint64_t>(count - static_cast<unsigned>(width + 1));
  summary.records += 1;
  if (address < summary.lowest) summary.lowest = address;
  if (address + data > summary.end) summary.end = address + data;
  if (s.head[1] - '0' > summary.widest) summary.widest = s.head[1] - '0';
}

/// Follows the output: the heads of data records, the rest skipped a line
/// at a time.
void follow(const char* data, std::size_t size) {
  const char* const end = data + size;
  while (data < end) {
    if (summary.held < 0) {
      const void* newline = std::memchr(data, '\n', static_cast<std::size_t>(end - data));
      if (newline == nullptr) return;
      data = static_cast<const char*>(newline) + 1;
      summary.held = 0;
      continue;
    }
    summary.head[summary.held++] = *data++;
    if (summary.held == 2 && (summary.head[1] < '1' || summary.head[1] > '3')) {
      summary.held = -1;
    } else if (summary.held > 2 && summary.held == 4 + 2 * (summary.head[1] - '0' + 1)) {
      takeHead(summary);
      summary.held = -1;
    }
  }
}

uint32_t lastOffset = 0;
uint32_t figures[6];

// The run under way: its pass, in storage of its own, and the names its
// failure would give.
alignas(tarnwick::Relocation) unsigned char runStorage[sizeof(tarnwick::Relocation)];
tarnwick::Relocation* run = nullptr;
const char* runInput = "";
const char* runOutput = "";

/// Ends the run under way, if any.
void endRun() {
  if (run != nullptr) run->~Relocation();
  run = nullptr;
}

}  // namespace

extern "C" {

/// The address argument's rule: 1 and the address in `*address`, or 0 when
/// it is refused.
EMSCRIPTEN_KEEPALIVE int tarnwick_parse_address(const char* text, uint32_t* address) {
  const std::optional<uint32_t> parsed = tarnwick::parseHexAddress(text);
  *address = parsed.value_or(0);
  return parsed.has_value() ? 1 : 0;
}

/// The tool's message for a refused address.
EMSCRIPTEN_KEEPALIVE const char* tarnwick_bad_address_message() {
  return tarnwick::kBadAddressMessage;
}

/// Starts relocating what tarnwickRead gives to `targetAddr`, with CR LF
/// line ends when `crlf`; tarnwick_run() does the work. `inputName` and
/// `outputName` name the files in a failure, and must live until the run
/// ends. Returns 0, or 1 with the failure worded in tarnwick_failure().
EMSCRIPTEN_KEEPALIVE int tarnwick_start(uint32_t targetAddr, int crlf, const char* inputName,
                                        const char* outputName) {
  endRun();
  failure[0] = '\0';
  summary = Summary{};
  runInput = inputName;
  runOutput = outputName;
  const tarnwick::ByteSource source{
      nullptr, [](void*, char* buffer, std::size_t capacity) {
        return static_cast<std::ptrdiff_t>(readInput(buffer, static_cast<int>(capacity)));
      }};
  const tarnwick::ByteSink sink{nullptr, [](void*, const char* data, std::size_t size) {
                                  follow(data, size);
                                  return writeOutput(data, static_cast<int>(size)) != 0;
                                }};
  const tarnwick::GapSink gaps{nullptr, [](void*, const tarnwick::Gap& gap) {
                                 char text[tarnwick::kMessageSize];
                                 tarnwick::formatGapWarning(text, sizeof text, gap);
                                 showMessage(text);
                               }};
  tarnwick::PassBuffers buffers = tarnwick::allocatePassBuffers();
  if (!buffers.ok()) {
    std::snprintf(failure, sizeof failure, "%s", tarnwick::kNotEnoughMemory);
    return 1;
  }
  run = new (runStorage)
      tarnwick::Relocation(source, sink, targetAddr, gaps, std::move(buffers),
                           crlf != 0 ? tarnwick::LineEnd::crlf : tarnwick::LineEnd::lf);
  return 0;
}

/// Runs the started relocation as far as the input that has come. Returns 2
/// when tarnwickRead has nothing yet (run again once it has), 0 when the
/// output is complete, 1 on a failure, worded in tarnwick_failure() with the
/// names as given; the output written so far is then incomplete, and the
/// caller drops it.
EMSCRIPTEN_KEEPALIVE int tarnwick_run() {
  if (run == nullptr) return 1;
  const tarnwick::PassResult result = run->run();
  if (result.status == PassStatus::waiting) return 2;
  endRun();
  lastOffset = result.offset;
  if (result.status == PassStatus::ok) return 0;
  tarnwick::formatPassFailure(failure, sizeof failure, result, runInput, runOutput);
  return 1;
}

/// What the last run wrote: [records, lowest address, end of the highest
/// data (64 bits, in two halves), widest type, offset the data moved by].
EMSCRIPTEN_KEEPALIVE const uint32_t* tarnwick_summary() {
  figures[0] = static_cast<uint32_t>(summary.records);
  figures[1] = summary.records > 0 ? summary.lowest : 0;
  figures[2] = static_cast<uint32_t>(summary.end);
  figures[3] = static_cast<uint32_t>(summary.end >> 32);
  figures[4] = static_cast<uint32_t>(summary.widest);
  figures[5] = lastOffset;
  return figures;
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
    case 0:
      return tarnwick::kHelpText;
    case 1:
      return tarnwick::kUsageError;
    default:
      tarnwick::formatWithName(failure, sizeof failure, named[(which - 2) % 3], name);
      return failure;
  }
}

}  // extern "C"
