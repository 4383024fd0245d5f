#include "srec/pass.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <string_view>
#include <utility>

#include "hex/hex.h"
#include "srec/record.h"
#include "srec/scan.h"

// The record loops are functions of their own, so that their registers are
// theirs: inlined into the rest of the pass, their values spill.
#if defined(__GNUC__)
#define TARNWICK_NOINLINE __attribute__((noinline))
#else
#define TARNWICK_NOINLINE
#endif

namespace tarnwick {

namespace {

using detail::RecordRole;
using detail::RecordStatus;
using detail::roleOf;

inline bool isDecimal(char c) { return c >= '0' && c <= '9'; }

inline bool allHex(const char* p, const char* end) {
  for (; p != end; ++p) {
    if (kHexDigitTable[static_cast<unsigned char>(*p)] == kNotHex) return false;
  }
  return true;
}

/// A skipped token that is most likely a record whose type character was
/// damaged: no digit at position 1, and hex digits from position 2 to its
/// end, ten characters or more. Dropping it would lose its data silently.
inline bool hasBrokenType(const char* token, std::size_t size) {
  return size >= 10 && !isDecimal(token[1]) && allHex(token + 2, token + size);
}

/// The UTF-8 byte order mark, skipped at the start of the input.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

Relocation::Relocation(ByteSource source, ByteSink sink, uint32_t targetAddr, GapSink gaps,
                       PassBuffers buffers, const PassOptions& options)
    : in_(source, std::move(buffers.input), buffers.blockSize),
      out_(sink, std::move(buffers.output), buffers.blockSize),
      run_{targetAddr, static_cast<uint64_t>(options.offset.value_or(0)),
           options.offset.has_value(), std::max(options.minWidth, 2)},
      gaps_(gaps),
      lineEnd_(options.lineEnd),
      moveStart_(options.moveStart),
      terminationFollows_(options.moveStart || options.minWidth != 0),
      targetFromFirst_(options.offset.has_value()),
      lastInEnd_(options.lineEnd) {
  assert(buffers.blockSize >= kMinBlockSize);
  assert(options.minWidth == 0 || (options.minWidth >= 2 && options.minWidth <= 4));
  for (int width = 0; width <= 4; ++width) lastOutWidth_[width] = std::max(width, run_.minWidth);
}

namespace {

PassOptions lineEndOnly(LineEnd lineEnd) {
  PassOptions options;
  options.lineEnd = lineEnd;
  return options;
}

}  // namespace

Relocation::Relocation(ByteSource source, ByteSink sink, uint32_t targetAddr, GapSink gaps,
                       PassBuffers buffers, LineEnd lineEnd)
    : Relocation(source, sink, targetAddr, gaps, std::move(buffers), lineEndOnly(lineEnd)) {}

/// Runs on from where the last run stopped: to the end, a failure, or the
/// source's saying it has nothing yet (a copy of the result marked
/// waiting).
PassResult Relocation::run() {
  waiting_ = false;
  if (loop()) {
    // Something was there, and none of it was a record: the wrong file.
    if (sawToken_ && !tookRecord_) {
      fail(PassStatus::noRecords);
    } else if (!out_.flush()) {
      fail(PassStatus::writeError);
    }
  }
  result_.offset = static_cast<uint32_t>(run_.shift);
  result_.written = written();
  if (waiting_) {
    PassResult waiting = result_;
    waiting.status = PassStatus::waiting;
    return waiting;
  }
  return result_;
}

bool Relocation::fail(PassStatus status) {
  result_.status = status;
  return false;
}

bool Relocation::failRecord(RecordStatus status, uint32_t sAddr) {
  result_.line = line_;
  result_.sAddr = sAddr;
  switch (status) {
    case RecordStatus::ok:
      break;
    case RecordStatus::malformed:
      return fail(PassStatus::malformedRecord);
    case RecordStatus::wrongChecksum:
      return fail(PassStatus::wrongChecksum);
    case RecordStatus::tooLongToWiden:
      break;  // split, never refused
    case RecordStatus::runsPastTop:
      return fail(PassStatus::runsPastTop);
    case RecordStatus::runsBelowZero:
      return fail(PassStatus::runsBelowZero);
  }
  assert(false && "a failure has a status of its own");
  return fail(PassStatus::malformedRecord);
}

/// Reads on, unless the output has already failed. False also when the
/// source has nothing yet (`waiting_`): the pass stops where it stands.
bool Relocation::more() {
  out_.settle();  // the output may refer to what the refill moves
  if (out_.failed()) return fail(PassStatus::writeError);
  switch (in_.refill()) {
    case InputWindow::Refill::ok:
      return true;
    case InputWindow::Refill::later:
      waiting_ = true;
      return false;
    case InputWindow::Refill::error:
      break;
  }
  return fail(PassStatus::readError);
}

/// A gap before the data record at `line`: where a record that lands
/// below the target shows, as only a gap can take data there. The first
/// such record is reported, then the gap. Every gap ends a stretch of data
/// written without one: what the stretches cover is kept.
TARNWICK_NOINLINE void Relocation::noteGap(const Gap& gap, uint64_t line) {
  if (!warnedBelow_ && gap.sAddr < run_.targetAddr) {
    warnedBelow_ = true;
    reportBelowTarget(gaps_, BelowTarget{line, gap.sAddr});
  }
  takeStretch(gap.lastAddr, gap.lastLen);
  stretchStart_ = gap.sAddr;
  reportGap(gaps_, gap);
}

/// What both loops note once they have taken `count` data records, written
/// with `outWidth` address bytes.
void Relocation::noteRecords(uint64_t count, int outWidth) {
  records_ += count;
  if (count != 0) widths_ |= 1u << outWidth;
}

void Relocation::takeStretch(uint32_t lastAddr, int32_t lastLen) {
  const uint64_t end = uint64_t{lastAddr} + static_cast<uint32_t>(lastLen);
  if (stretchStart_ < lowest_) lowest_ = stretchStart_;
  if (end > end_) end_ = end;
}

/// What the data written so far covers: the stretches before the last gap
/// and the one since.
WrittenData Relocation::written() const {
  WrittenData data;
  data.records = records_ + extraRecords_;
  if (!continuity_.haveLast) return data;
  const uint64_t end = uint64_t{continuity_.lastAddr} + static_cast<uint32_t>(continuity_.lastLen);
  data.lowest = std::min(lowest_, stretchStart_);
  data.end = std::max(end_, end);
  data.widest = widestWritten() - 1;
  return data;
}

/// Address bytes of the widest data record written so far; 0 for none.
int Relocation::widestWritten() const {
  for (int width = 4; width >= 2; --width) {
    if ((widths_ & 1u << width) != 0) return width;
  }
  return 0;
}

/// Outputs a token as it now stands, and a line end: in place when the
/// input already has that line end behind it.
void Relocation::emitAsItStands(const char* token, const char* stop, const char* end) {
  const std::string_view lineEnd = lineEndText(lineEnd_);
  if (static_cast<std::size_t>(end - stop) >= lineEnd.size() &&
      std::memcmp(stop, lineEnd.data(), lineEnd.size()) == 0) {
    out_.keep(token, stop + lineEnd.size());
  } else {
    out_.append(token, static_cast<std::size_t>(stop - token));
    out_.append(lineEnd);
  }
}

/// Handles the token [token, stop); `end` bounds what may follow it. False
/// on a record failure.
bool Relocation::handleToken(char* token, const char* stop, const char* end) {
  const auto size = static_cast<std::size_t>(stop - token);
  sawToken_ = true;
  if (size < 2) return true;
  const RecordRole role = roleOf(token[1]);
  switch (role) {
    case RecordRole::termination:
      if (terminationFollows_) return handleTermination(token, stop);
      [[fallthrough]];
    case RecordRole::header: {
      const RecordStatus status = detail::withWidth(detail::addressWidth(token[1]), [&](auto n) {
        return detail::checkRecord<decltype(n)::value>(token, size).status;
      });
      if (status != RecordStatus::ok) return failRecord(status, 0);
      emitAsItStands(token, stop, end);
      tookRecord_ = true;
      if (role == RecordRole::termination) recordsAtTermination_ = records_;
      return true;
    }
    case RecordRole::data:
      return detail::withWidth(detail::addressWidth(token[1]), [&](auto n) {
        return handleData<decltype(n)::value>(token, stop, end);
      });
    case RecordRole::count:
      return handleCount(token, size);
    case RecordRole::dropped:
      if (hasBrokenType(token, size)) return failRecord(RecordStatus::malformed, 0);
      break;
  }
  return true;
}

/// A count record (S5 with two count bytes, S6 with three) is checked as a
/// written record is, and its count against the data records since the
/// start or the last termination record, modulo what its field holds. It
/// is not written.
bool Relocation::handleCount(const char* token, std::size_t size) {
  const int width = detail::addressWidth(token[1]);
  const detail::CheckedRecord record = detail::withWidth(
      width, [&](auto n) { return detail::checkRecord<decltype(n)::value>(token, size); });
  if (record.status != RecordStatus::ok) return failRecord(record.status, 0);
  const uint64_t before = records_ - recordsAtTermination_;
  if ((before & ((uint64_t{1} << 8 * width) - 1)) == record.address) return true;
  result_.line = line_;
  result_.countSaid = record.address;
  result_.countBefore = before;
  return fail(PassStatus::countMismatch);
}

/// A termination record written anew: its start address moved with the
/// data (once the move is known) when the run asks for it, its type the
/// partner of the widest data record written so far, or wider where the
/// address needs it, any bytes after the address as they are, and its
/// checksum to match.
bool Relocation::handleTermination(const char* token, const char* stop) {
  using namespace detail;
  const auto size = static_cast<std::size_t>(stop - token);
  const int width = addressWidth(token[1]);
  const CheckedRecord record =
      withWidth(width, [&](auto n) { return checkRecord<decltype(n)::value>(token, size); });
  if (record.status != RecordStatus::ok) return failRecord(record.status, 0);
  uint32_t start = record.address;
  if (moveStart_ && run_.offsetSet) {
    const Landing landing = withWidth(width, [&](auto n) {
      constexpr int N = decltype(n)::value;
      return landAt<N>(record.address, N + 1, run_.shift);
    });
    if (landing.status != RecordStatus::ok) return failRecord(landing.status, landing.sAddr);
    start = landing.sAddr;
  }
  const int outWidth = outWidthAt(std::max(widestWritten(), run_.minWidth), start);
  // Bytes after the address that leave no room to widen: no record holds it.
  if (static_cast<int>(record.count) + outWidth - width > 0xFF) {
    return failRecord(RecordStatus::malformed, 0);
  }
  // A checked record's bytes sum to 0xFF: its data bytes are what the rest
  // leaves.
  const unsigned dataSum = (0xFF - record.count - record.addressSum - record.checksum) & 0xFF;
  const std::size_t dataBytes = static_cast<std::size_t>(dataLength(record.count, width));
  char* const w = out_.reserve(size + 4 + lineEndText(lineEnd_).size());
  out_.commitTo(writeRecordAnew(w, token[0], kRecordTypes[typeDigit(outWidth) - '0'].partner,
                                outWidth, start, token + headLength(width), dataBytes, dataSum,
                                lineEndText(lineEnd_)));
  tookRecord_ = true;
  recordsAtTermination_ = records_;
  return true;
}

/// Writes a moved data record whose widened form is too long for one
/// record as several (detail::writeSplit()).
template <int N>
void Relocation::writeSplit(const char* token, const detail::MovedRecord& moved) {
  using namespace detail;
  const auto size = static_cast<std::size_t>(4 + 2 * moved.count);
  const int outWidth = outWidthAt(N, moved.sAddr, run_.minWidth);
  int pieces = 0;
  char* const w = out_.reserve(splitRoom(size));
  out_.commitTo(detail::writeSplit<N>(token, moved, outWidth, lineEndText(lineEnd_), w, pieces));
  extraRecords_ += static_cast<uint64_t>(pieces - 1);
  noteRecords(1, outWidth);
}

/// A data record of `N` address bytes that the record loop did not take:
/// the first, one after a line end it does not expect, or one it refused.
template <int N>
bool Relocation::handleData(char* token, const char* stop, const char* end) {
  using namespace detail;
  const auto size = static_cast<std::size_t>(stop - token);
  const MovedRecord moved = moveRecord<N>(run_, token, size);
  const bool split = moved.status == RecordStatus::tooLongToWiden;
  if (moved.status != RecordStatus::ok && !split) return failRecord(moved.status, moved.sAddr);
  tookRecord_ = true;
  if (!continuity_.haveLast) {
    stretchStart_ = moved.sAddr;
    // Moved by a distance: the first record lands on the target.
    if (targetFromFirst_) run_.targetAddr = moved.sAddr;
  }
  checkContinuityWith(continuity_, moved.sAddr, moved.dataLen,
                      [&](const Gap& gap) { noteGap(gap, line_); });
  lastInEnd_ = end - stop >= 2 && stop[0] == '\r' && stop[1] == '\n' ? LineEnd::crlf : LineEnd::lf;
  if (split) {
    writeSplit<N>(token, moved);
    return true;
  }
  noteRecords(1, moved.outWidth);
  lastOutWidth_[N] = moved.outWidth;
  if (moved.outWidth == N) {
    rewriteInPlace<N>(token, size, moved);
    emitAsItStands(token, stop, end);
    return true;
  }
  withWidth(moved.outWidth, [&](auto o) {
    constexpr int OutN = decltype(o)::value;
    if constexpr (OutN > N) {
      if (lineEnd_ == LineEnd::crlf) {
        char* const w = out_.reserve(movedRoom<LineEnd::crlf>(size));
        out_.commitTo(writeMoved<LineEnd::crlf, N, OutN>(token, size, moved, w));
      } else {
        char* const w = out_.reserve(movedRoom<LineEnd::lf>(size));
        out_.commitTo(writeMoved<LineEnd::lf, N, OutN>(token, size, moved, w));
      }
    }
  });
  return true;
}

namespace {

/// Room in the output buffer that a loop writes into through a pointer of
/// its own, and hands back when it stops. Taken once, before the loop, so
/// that the loop calls nothing: a record it has no room for ends it, and the
/// general loop writes that one.
struct OutputRoom {
  char* at = nullptr;  ///< where the next bytes go
  const char* end = nullptr;

  /// Room for at least the longest record written anew.
  template <LineEnd kEnd>
  void open(OutputBuffer& out) {
    at = out.reserve(detail::movedRoom<kEnd>(detail::kLongestRecord));
    end = at + out.spare();
  }
  bool holds(std::size_t n) const { return static_cast<std::size_t>(end - at) >= n; }
  /// Makes what was written part of the output.
  void give(OutputBuffer& out) {
    if (at != nullptr) out.commitTo(at);
  }
};

}  // namespace

/// The loop most data records go through: a run of records of one type,
/// each on a line of its own that ends in `kIn`, written with `OutN`
/// address bytes, once the offset is known. It only finds the records:
/// each one's end is taken from its count and confirmed by the line end
/// there, and the record rules (moveRecord()) judge it as they judge any
/// other. Records that keep their width and line end are rewritten where
/// they stand; others are written anew, widened or with the pass's line
/// end. What the loop changes is kept in locals, as the records' bytes are
/// written through char pointers, which may alias any member. Returns where
/// it stopped: at the first token that is not such a record, or that the
/// rules refuse, which the general loop then takes.
template <int N, int OutN, LineEnd kIn, LineEnd kEnd, bool kWidenedByRun>
TARNWICK_NOINLINE char* Relocation::handleRecordRunOf(char* p, const char* end, uint64_t& line) {
  using namespace detail;
  constexpr char kType = typeDigit(N);
  constexpr std::string_view kInEnd = lineEndText(kIn);
  constexpr bool kInPlace = OutN == N && kIn == kEnd;
  assert(continuity_.haveLast);
  const uint64_t shift = run_.shift;
  // The least width, known here: a run written as wide as the run asks
  // (kWidenedByRun) takes records that need less; any other takes those
  // that need just OutN, which no least width below OutN changes.
  constexpr int kMinWidth = kWidenedByRun ? OutN : 2;
  // The continuity check in two values, which the loop keeps in registers:
  // where the last record started, and where its data ended, unwrapped.
  uint32_t lastAddr = continuity_.lastAddr;
  uint64_t lastEnd = uint64_t{lastAddr} + static_cast<uint32_t>(continuity_.lastLen);
  char* const first = p;
  uint64_t records = 0;
  OutputRoom room;  // where records written anew go
  if constexpr (!kInPlace) room.open<kEnd>(out_);
  for (;;) {
    // A token starts here, of this loop's type.
    if (static_cast<std::size_t>(end - p) < headLength(N) || p[1] != kType ||
        static_cast<unsigned char>(p[0]) <= 0x20) {
      break;
    }
    const std::size_t size = 4 + 2 * std::size_t{hexByteValueAt(p + 2)};
    if (static_cast<std::size_t>(end - p) < size + kInEnd.size() ||
        std::memcmp(p + size, kInEnd.data(), kInEnd.size()) != 0) {
      break;
    }
    // A record written anew has its data copied as they are checked.
    if (!kInPlace && !room.holds(movedRoom<kEnd>(kLongestRecord))) break;
    char* const w = room.at;
    const MovedRecord moved =
        moveAndCopyRecord<N>(shift, kMinWidth, p, size, kInPlace ? nullptr : w + headLength(OutN));
    if (moved.status != RecordStatus::ok || moved.outWidth != OutN) break;
    if constexpr (kInPlace) {
      rewriteInPlace<N>(p, size, moved);
    } else {
      room.at = writeMoved<kEnd, N, OutN>(p, size, moved, w, true);
    }
    if (moved.sAddr != lastEnd) {
      noteGap(Gap{moved.sAddr, lastAddr, static_cast<int32_t>(lastEnd - lastAddr)}, line + records);
    }
    lastAddr = moved.sAddr;
    lastEnd = moved.end;
    ++records;
    p += size + kInEnd.size();
  }
  // Records rewritten in place follow each other: one span for them all.
  if constexpr (kInPlace) out_.keep(first, p);
  room.give(out_);
  continuity_.lastAddr = lastAddr;
  continuity_.lastLen = static_cast<int32_t>(lastEnd - lastAddr);
  loopRecords_ += records;
  noteRecords(records, OutN);
  line += records;
  return p;
}

/// Hands the data records from `p` (at least two characters, a data type
/// at position 1) to the loop for their type and the line end after the
/// last one the general loop took.
char* Relocation::handleRecordRun(char* p, const char* end, uint64_t& line) {
  return detail::withWidth(detail::addressWidth(p[1]), [&](auto n) {
    constexpr int N = decltype(n)::value;
    if (lastInEnd_ == LineEnd::crlf) return handleRecordRunIn<N, LineEnd::crlf>(p, end, line);
    return handleRecordRunIn<N, LineEnd::lf>(p, end, line);
  });
}

/// The same for records of `N` address bytes ending in `kIn`: the loop for
/// the line end the pass writes.
template <int N, LineEnd kIn>
char* Relocation::handleRecordRunIn(char* p, const char* end, uint64_t& line) {
  if (lineEnd_ == LineEnd::crlf) return handleRecordRunTo<N, kIn, LineEnd::crlf>(p, end, line);
  return handleRecordRunTo<N, kIn, LineEnd::lf>(p, end, line);
}

/// The same written with `kEnd`: the loop for the width the last one of
/// that type was written with.
template <int N, LineEnd kIn, LineEnd kEnd>
char* Relocation::handleRecordRunTo(char* p, const char* end, uint64_t& line) {
  // A record is written at least as wide as it is read.
  switch (lastOutWidth_[N]) {
    case 2:
      if constexpr (N == 2) return handleRecordRunWidth<N, 2, kIn, kEnd>(p, end, line);
      break;
    case 3:
      if constexpr (N <= 3) return handleRecordRunWidth<N, 3, kIn, kEnd>(p, end, line);
      break;
    default:
      return handleRecordRunWidth<N, 4, kIn, kEnd>(p, end, line);
  }
  return p;
}

/// The same written `OutN` wide: the loop that widens records to the run's
/// least width when that is OutN and more than they have.
template <int N, int OutN, LineEnd kIn, LineEnd kEnd>
char* Relocation::handleRecordRunWidth(char* p, const char* end, uint64_t& line) {
  if constexpr (OutN > N) {
    if (run_.minWidth == OutN) return handleRecordRunOf<N, OutN, kIn, kEnd, true>(p, end, line);
  }
  return handleRecordRunOf<N, OutN, kIn, kEnd, false>(p, end, line);
}

/// Handles every token that ends inside the buffer, with the position and
/// the line kept in locals, and leaves the input at the first one that may
/// go on past it. `scanned` is how much of that one is known to hold no
/// white space, so that a refill does not scan it again. False on a record
/// failure.
bool Relocation::handleWholeTokens(std::size_t& scanned) {
  char* p = in_.unread();
  const char* end = in_.unreadEnd();
  uint64_t line = line_;
  for (;;) {
    // A line ends at CR LF, LF or a CR alone. A CR at the end of what has
    // come waits for the byte after it.
    while (p < end && isSpace(*p)) {
      if (*p == '\r') {
        if (p + 1 == end && !in_.atEnd()) break;
        line += p + 1 == end || p[1] != '\n';
      } else {
        line += *p == '\n';
      }
      ++p;
    }
    if (p == end) break;
    if (isSpace(*p)) {
      scanned = 0;
      break;
    }
    if (*p == kCtrlZ) {
      in_.endAt(p);
      break;
    }
    // The record loop takes data records once the first has been placed.
    if (continuity_.haveLast && end - p >= 2 && roleOf(p[1]) == RecordRole::data) {
      char* const next = handleRecordRun(p, end, line);
      if (next != p) {
        p = next;
        scanned = 0;
        continue;
      }
    }
    char* stop = findTokenEnd(p + scanned, end);
    if (stop != end && *stop == kCtrlZ) {
      in_.endAt(stop);
      end = stop;
    }
    if (stop == end && !in_.atEnd()) {
      scanned = static_cast<std::size_t>(stop - p);
      break;
    }
    scanned = 0;
    line_ = line;  // the line a failure names
    if (!handleToken(p, stop, end)) return false;
    p = stop;
  }
  in_.consumeTo(p);
  line_ = line;
  return true;
}

bool Relocation::loop() {
  // Where a run that waited for input stopped: in a long token, or at a
  // refill, which the whole tokens before it have been handled for.
  if (!startSeen_ && !skipByteOrderMark()) return false;
  if (skipping_ && !skipLongToken()) return false;
  for (;;) {
    if (!handleWholeTokens(scanned_)) return false;
    if (in_.empty() && in_.atEnd()) return true;
    // What is left may go on past the buffer.
    if (in_.full()) {
      scanned_ = 0;
      if (!streamLongToken()) return false;
    } else if (!more()) {
      return false;
    }
  }
}

/// Skips a UTF-8 byte order mark at the very start of the input, once
/// enough has come to tell.
bool Relocation::skipByteOrderMark() {
  for (;;) {
    const char* const start = in_.unread();
    const auto have =
        std::min(static_cast<std::size_t>(in_.unreadEnd() - start), kByteOrderMark.size());
    const bool likeMark = std::memcmp(start, kByteOrderMark.data(), have) == 0;
    if (have == kByteOrderMark.size() || !likeMark || in_.atEnd()) {
      if (likeMark && have == kByteOrderMark.size()) in_.consumeTo(start + have);
      startSeen_ = true;
      return true;
    }
    if (!more()) return false;
  }
}

/// A token that fills the whole buffer is longer than any record: one that
/// would be written or checked is refused, any other skipped as it streams
/// past, unless all of it turns out to be a record with a broken type.
bool Relocation::streamLongToken() {
  sawToken_ = true;
  const char* const token = in_.unread();
  if (roleOf(token[1]) != RecordRole::dropped) {
    return failRecord(RecordStatus::malformed, 0);
  }
  longAllHex_ = !isDecimal(token[1]);
  in_.consumeTo(token + 2);
  skipping_ = true;
  return skipLongToken();
}

/// Skips the rest of a long token as it comes.
bool Relocation::skipLongToken() {
  for (;;) {
    const char* const stop = findTokenEnd(in_.unread(), in_.unreadEnd());
    if (stop != in_.unreadEnd() && *stop == kCtrlZ) in_.endAt(stop);
    longAllHex_ = longAllHex_ && allHex(in_.unread(), stop);
    in_.consumeTo(stop);
    if (stop != in_.unreadEnd() || in_.atEnd()) {
      skipping_ = false;
      if (longAllHex_) return failRecord(RecordStatus::malformed, 0);
      return true;
    }
    if (!more()) return false;
  }
}

PassBuffers allocatePassBuffers(std::size_t blockSize) {
  PassBuffers buffers;
  buffers.blockSize = std::max(blockSize, kMinBlockSize);
  buffers.input = allocateBlock(buffers.blockSize + InputWindow::slackFor(buffers.blockSize));
  buffers.output = allocateBlock(buffers.blockSize);
  return buffers;
}

PassResult runRelocation(ByteSource source, ByteSink sink, uint32_t targetAddr, GapSink gaps,
                         PassBuffers buffers, const PassOptions& options) {
  assert(buffers.ok());
  return Relocation(source, sink, targetAddr, gaps, std::move(buffers), options).run();
}

PassResult runRelocation(ByteSource source, ByteSink sink, uint32_t targetAddr, GapSink gaps,
                         PassBuffers buffers, LineEnd lineEnd) {
  return runRelocation(source, sink, targetAddr, gaps, std::move(buffers), lineEndOnly(lineEnd));
}

}  // namespace tarnwick
