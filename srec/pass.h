// The single pass over an S-record file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "srec/continuity.h"
#include "srec/io.h"

namespace tarnwick {

/// Bytes the pass reads at a time, and the size of its output buffer.
constexpr std::size_t kInputBlockSize = 1 << 20;

/// The smallest block size the pass works with: room for the longest
/// record (514 characters) and its line end, twice. A longer token is no
/// record, and is skipped or refused as it streams past.
constexpr std::size_t kMinBlockSize = 1024;

/// How a pass ended, as srec/pass_statuses.def lists them: ok, waiting
/// (the source has nothing yet: run the pass again later), or a failure.
enum class PassStatus {
#define TARNWICK_PASS_STATUS(name, code, meaning) name,
#include "srec/pass_statuses.def"
#undef TARNWICK_PASS_STATUS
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
  uint32_t sAddr = 0;   ///< for runsPastTop: the new address
  uint32_t offset = 0;  ///< what every data address moved by (0 without data)
  /// For countMismatch: the count the record gives, and the data records
  /// since the input's start or the last termination record before it.
  uint32_t countSaid = 0;
  uint64_t countBefore = 0;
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

/// How a pass moves and writes the records, beyond where the first goes:
/// the command line's options. The defaults move the data alone and copy
/// every other record written. With moveStart or a minWidth the
/// termination record is written anew as S7, S8 or S9 to match the widest
/// data record written before it (wider if its start address needs it).
struct PassOptions {
  LineEnd lineEnd = LineEnd::lf;  ///< what every line written ends with
  /// Address bytes every data record is written with at least: 2 (S1), 3
  /// (S2) or 4 (S3); 0 when not asked for (each as wide as it is read, or
  /// as its new address needs).
  int minWidth = 0;
  /// The start address of S7, S8 and S9 moves by the data's offset, under
  /// the same rule: never below 0 or past 0xFFFFFFFF.
  bool moveStart = false;
  /// The signed distance every data record moves by, rather than to the
  /// target; the first one's new address then plays the target's part.
  std::optional<int64_t> offset;
};

namespace detail {

/// What the record rules make of one record (srec/record.h).
enum class RecordStatus : int;
struct MovedRecord;

/// The state one pass carries from record to record.
struct RelocationRun {
  uint32_t targetAddr = 0;  ///< where the first data record goes
  /// The move of every data address, as a signed value held modulo 2^64:
  /// the target less the first data record's address (its low 32 bits are
  /// the offset modulo 2^32). A record moved by it must land wholly inside
  /// the 32-bit space, never wrapped round it.
  uint64_t shift = 0;
  bool offsetSet = false;  ///< set by the first data record, then fixed
  int minWidth = 2;        ///< the least address bytes of a data record written
};

}  // namespace detail

/// A pass its caller drives, for a source that may have nothing yet (its
/// read returns kReadLater): run() goes as far as the input that has come,
/// and returns PassStatus::waiting until the input ends or a failure. It
/// allocates nothing: its buffers are taken beforehand.
class Relocation {
 public:
  Relocation(ByteSource source, ByteSink sink, uint32_t targetAddr, GapSink gaps,
             PassBuffers buffers, const PassOptions& options);
  Relocation(ByteSource source, ByteSink sink, uint32_t targetAddr, GapSink gaps,
             PassBuffers buffers, LineEnd lineEnd);
  Relocation(const Relocation&) = delete;
  Relocation& operator=(const Relocation&) = delete;

  /// Runs the pass on: see runRelocation(), and PassStatus::waiting above.
  PassResult run();

  /// Data records the record loop took, the rest going through the
  /// general one: how the tests see that the usual shapes take the fast
  /// way.
  uint64_t recordLoopRecords() const { return loopRecords_; }

 private:
  bool fail(PassStatus status);
  bool failRecord(detail::RecordStatus status, uint32_t sAddr);
  bool more();
  void noteGap(const Gap& gap, uint64_t line);
  void noteRecords(uint64_t count, int outWidth);
  void takeStretch(uint32_t lastAddr, int32_t lastLen);
  WrittenData written() const;
  int widestWritten() const;
  bool loop();
  bool handleWholeTokens(std::size_t& scanned);
  char* handleRecordRun(char* p, const char* end, uint64_t& line);
  template <int N, LineEnd kIn>
  char* handleRecordRunIn(char* p, const char* end, uint64_t& line);
  template <int N, LineEnd kIn, LineEnd kEnd>
  char* handleRecordRunTo(char* p, const char* end, uint64_t& line);
  template <int N, int OutN, LineEnd kIn, LineEnd kEnd>
  char* handleRecordRunWidth(char* p, const char* end, uint64_t& line);
  template <int N, int OutN, LineEnd kIn, LineEnd kEnd, bool kWidenedByRun>
  char* handleRecordRunOf(char* p, const char* end, uint64_t& line);
  bool handleToken(char* token, const char* stop, const char* end);
  template <int N>
  bool handleData(char* token, const char* stop, const char* end);
  bool handleCount(const char* token, std::size_t size);
  bool handleTermination(const char* token, const char* stop);
  template <int N>
  void writeSplit(const char* token, const detail::MovedRecord& moved);
  bool skipByteOrderMark();
  void emitAsItStands(const char* token, const char* stop, const char* end);
  bool streamLongToken();
  bool skipLongToken();

  InputWindow in_;
  OutputBuffer out_;
  detail::RelocationRun run_;
  ContinuityCheck continuity_;
  GapSink gaps_;
  LineEnd lineEnd_;  ///< what every line written ends with
  bool moveStart_;
  bool terminationFollows_;
  bool targetFromFirst_;  ///< the first data record's new address is the target
  PassResult result_;
  // What the data written covers, kept outside the record loop but for a
  // count and a width a run of it: the start of the stretch since the last
  // gap, and the stretches before it.
  uint32_t stretchStart_ = 0;
  uint32_t lowest_ = 0xFFFFFFFF;
  uint64_t end_ = 0;
  uint64_t records_ = 0;       ///< data records read and written
  uint64_t extraRecords_ = 0;  ///< records written beyond them, where one was split
  uint64_t loopRecords_ = 0;
  /// records_ at the last termination record: where a count record's
  /// count starts from, so that files joined with their counts pass.
  uint64_t recordsAtTermination_ = 0;
  unsigned widths_ = 0;  ///< bit N: records of N address bytes were written
  uint64_t line_ = 1;    ///< line of the first unread byte once white space is skipped
  /// How much of the token at the window's start is known to hold no
  /// white space, so that a refill does not scan it again.
  std::size_t scanned_ = 0;
  bool skipping_ = false;     ///< in a token too long for a record, skipping it
  bool longAllHex_ = false;   ///< what was skipped of it may be a record with a broken type
  bool startSeen_ = false;    ///< the start was looked at for a byte order mark
  bool warnedBelow_ = false;  ///< a record that lands below the target was reported
  bool waiting_ = false;      ///< the last read found nothing yet
  bool sawToken_ = false;     ///< a token came in
  bool tookRecord_ = false;   ///< a record was written
  /// For each address width, the width its last record was written with:
  /// the loop that the next one of that type most likely suits.
  int lastOutWidth_[5];
  /// The line end after the last data record the general loop took: the
  /// one the record loop looks for.
  LineEnd lastInEnd_;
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

/// The same with `options` (PassOptions): with an offset the target is
/// where the first data record lands.
PassResult runRelocation(ByteSource source, ByteSink sink, uint32_t targetAddr, GapSink gaps,
                         PassBuffers buffers, const PassOptions& options);

}  // namespace tarnwick
