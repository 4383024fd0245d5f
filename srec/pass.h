// The single pass over an S-record file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "srec/continuity.h"
#include "srec/io.h"

namespace tarnwick {

/// Bytes the pass reads at a time, and the size of its output buffer.
constexpr std::size_t kInputBlockSize = 1 << 20;

/// The smallest block size the pass works with: room for the longest
/// record (514 characters) and its line end, twice. A longer token is no
/// record, and is skipped or refused as it streams past.
constexpr std::size_t kMinBlockSize = 1024;

/// How a pass ended.
enum class PassStatus {
  ok,
  waiting,          ///< the source has nothing yet: run the pass again later
  readError,        ///< the source reported an error
  writeError,       ///< the sink refused output
  malformedRecord,  ///< a record is not two hex digits per byte its count gives
  wrongChecksum,    ///< a record's checksum does not match its bytes
  addressTooWide,   ///< a data record's new address needs a count above 0xFF
  runsPastTop,      ///< a data record's data would run past address 0xFFFFFFFF
  noRecords,        ///< the input holds tokens, and not one is a record
  runsBelowZero,    ///< a data record would move below address 0
  countMismatch,    ///< a count record (S5, S6) disagrees with the data records before it
};

/// What the data records written cover: for a caller that tells the user
/// what came out.
struct WrittenData {
  uint64_t records = 0;  ///< data records written
  uint32_t lowest = 0;   ///< the lowest new address of their data (0 without data)
  uint64_t end = 0;      ///< one past the highest byte of their data (0 without data)
  int widest = 0;        ///< the widest data record type written, 1 to 3 (0 without data)
};

struct PassResult {
  PassStatus status = PassStatus::ok;
  uint64_t line = 0;    ///< for record failures: line of the token's start
  uint32_t sAddr = 0;   ///< for addressTooWide and runsPastTop: the new address
  uint32_t offset = 0;  ///< what every data address moved by (0 without data)
  /// For countMismatch: the count the record gives, and the data records
  /// since the input's start or the last termination record before it.
  uint32_t countSaid = 0;
  uint64_t countBefore = 0;
  /// Data records the record loop took, the rest going through the
  /// general one: how the tests see that the usual shapes take the fast way.
  uint64_t loopRecords = 0;
  WrittenData written;  ///< for ok: what the data records written cover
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

/// A pass its caller drives, for a source that may have nothing yet (its
/// read returns kReadLater): run() goes as far as the input that has come,
/// and returns PassStatus::waiting until the input ends or a failure. The
/// pass lives inside it, in storage of its own (no allocation).
class Relocation {
 public:
  Relocation(ByteSource source, ByteSink sink, uint32_t targetAddr, GapSink gaps,
             PassBuffers buffers, LineEnd lineEnd);
  ~Relocation();
  Relocation(const Relocation&) = delete;
  Relocation& operator=(const Relocation&) = delete;

  /// Runs the pass on: see runRelocation(), and PassStatus::waiting above.
  PassResult run();

  /// Room for the pass, checked where it is defined.
  static constexpr std::size_t kStorage = 512;

 private:
  alignas(16) unsigned char storage_[kStorage];
  LineEnd lineEnd_;
};

/// Reads every white-space separated token of `source` up to its end or a
/// Ctrl-Z byte (after a UTF-8 byte order mark, which is skipped) and writes
/// the relocated file to `sink`, each line ended by `lineEnd`: S1, S2 and
/// S3 records move so that the first lands on `targetAddr`, S0, S7, S8 and
/// S9 are copied, everything else is dropped. Each gap between data records
/// goes to `gaps`, and so does the first data record that lands below
/// `targetAddr`, before its gap. Stops at the first failure; the output
/// written so far is then incomplete. Every record written is checked
/// first: its length, digits and checksum; so is every count record (S5,
/// S6), and its count against the data records before it. A token whose
/// type is no digit and whose characters after it are all hex digits is a
/// record with a broken type, not a stray word. No data record may move
/// below address 0 or past 0xFFFFFFFF. Lines end at CR LF, LF or a lone CR.
/// Works in `buffers` (ok()), taken beforehand.
PassResult runRelocation(ByteSource source, ByteSink sink, uint32_t targetAddr, GapSink gaps,
                         PassBuffers buffers, LineEnd lineEnd);

}  // namespace tarnwick
