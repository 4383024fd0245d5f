// The single pass over an S-record file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "srec/continuity.h"
#include "srec/io.h"

namespace tarnwick {

/// Bytes the pass reads at a time, and the size of its output buffer; a
/// token longer than this goes through in pieces.
constexpr std::size_t kInputBlockSize = 1 << 20;

/// The smallest block size the pass works with.
constexpr std::size_t kMinBlockSize = 16;

/// How a pass ended.
enum class PassStatus {
  ok,
  readError,        ///< the source reported an error
  writeError,       ///< the sink refused output
  malformedRecord,  ///< a data record could not be taken apart
  addressTooWide,   ///< a data record's new address needs a count above 0xFF
  runsPastTop,      ///< a data record's data would run past address 0xFFFFFFFF
};

struct PassResult {
  PassStatus status = PassStatus::ok;
  uint64_t line = 0;    ///< for record failures: line of the token's start
  uint32_t sAddr = 0;   ///< for addressTooWide and runsPastTop: the new address
  uint32_t offset = 0;  ///< what every data address moved by (0 without data)
};

/// The memory a pass works in: a block for reading and one for writing.
/// Taken before a run opens anything, so that a machine out of memory
/// stops it before it has touched a file.
struct PassBuffers {
  std::size_t blockSize = 0;
  Block input;   ///< blockSize and a page of slack
  Block output;  ///< blockSize

  /// Both blocks were had.
  bool ok() const { return input != nullptr && output != nullptr; }
};

/// Takes the buffers for passes of `blockSize` (raised to kMinBlockSize);
/// tests and fuzzers make it small to reach the block edges often.
PassBuffers allocatePassBuffers(std::size_t blockSize = kInputBlockSize);

/// Reads every white-space separated token of `source` up to its end or a
/// Ctrl-Z byte and writes the relocated file to `sink`, each line ended by
/// `lineEnd`: S1, S2 and S3 records move so that the first lands on
/// `targetAddr`, S0, S7, S8 and S9 are copied, everything else is dropped.
/// Each gap between data records goes to `gaps`. Stops at the first
/// failure; the output written so far is then incomplete. Works in
/// `buffers` (ok()), taken beforehand.
PassResult runRelocation(ByteSource source, ByteSink sink, uint32_t targetAddr, GapSink gaps,
                         PassBuffers buffers, LineEnd lineEnd);

}  // namespace tarnwick
