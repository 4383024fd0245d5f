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

using detail::RecordStatus;
using detail::RelocatedRecord;

enum class TokenKind { copy, data, skip };

inline TokenKind kindOf(char type) {
  switch (type) {
    case '0':
    case '7':
    case '8':
    case '9':
      return TokenKind::copy;
    case '1':
    case '2':
    case '3':
      return TokenKind::data;
    default:
      return TokenKind::skip;
  }
}

/// The last two characters of a data token too long for the buffer, held
/// back from the output while it streams past: they are its checksum, not
/// data, once the token ends.
struct ChecksumHoldBack {
  char digits[2] = {};
  std::size_t held = 0;

  /// Takes the next `n` characters of the token; those that can no longer
  /// be the checksum go to `out`, unless it is null.
  void take(const char* piece, std::size_t n, OutputBuffer* out) {
    if (n >= 2) {
      if (out != nullptr) {
        out->append(digits, held);
        out->append(piece, n - 2);
      }
      digits[0] = piece[n - 2];
      digits[1] = piece[n - 1];
      held = 2;
    } else if (n == 1) {
      if (held == 2) {
        if (out != nullptr) out->append(digits, 1);
        digits[0] = digits[1];
        held = 1;
      }
      digits[held++] = piece[0];
    }
  }
};

/// Everything one pass works with. The line end is a constant of the
/// pass's code, as it is looked for after every token.
template <LineEnd kEnd>
class Pass {
 public:
  Pass(ByteSource source, ByteSink sink, uint32_t targetAddr, GapSink gaps, PassBuffers buffers)
      : in_(source, std::move(buffers.input), buffers.blockSize),
        out_(sink, std::move(buffers.output), buffers.blockSize),
        run_{targetAddr},
        gaps_(gaps) {}

  PassResult run() {
    if (loop() && !out_.flush()) fail(PassStatus::writeError);
    result_.offset = run_.offset;
    return result_;
  }

 private:
  static constexpr std::string_view kLineEnd = lineEndText(kEnd);

  bool fail(PassStatus status) {
    result_.status = status;
    return false;
  }
  bool failRecord(RecordStatus status, uint32_t sAddr) {
    result_.line = line_;
    result_.sAddr = sAddr;
    switch (status) {
      case RecordStatus::malformed:
        return fail(PassStatus::malformedRecord);
      case RecordStatus::runsPastTop:
        return fail(PassStatus::runsPastTop);
      default:
        return fail(PassStatus::addressTooWide);
    }
  }

  /// Reads on, unless the output has already failed.
  bool more() {
    out_.settle();  // the output may refer to what the refill moves
    if (out_.failed()) return fail(PassStatus::writeError);
    if (!in_.refill()) return fail(PassStatus::readError);
    return true;
  }

  bool loop();
  bool handleWholeTokens(std::size_t& scanned);
  char* handleRecordRun(char* p, const char* end, uint64_t& line);
  template <int N, LineEnd kIn>
  char* handleRecordRunIn(char* p, const char* end, uint64_t& line);
  template <int N, int OutN, LineEnd kIn>
  TARNWICK_NOINLINE char* handleRecordRunOf(char* p, const char* end, uint64_t& line);
  RelocatedRecord handleToken(char* token, const char* stop, const char* end);
  void emitAsItStands(const char* token, const char* stop, const char* end);
  bool streamLongToken();
  template <typename OnPiece>
  bool streamToTokenEnd(OnPiece&& onPiece);
  bool streamData();

  InputWindow in_;
  OutputBuffer out_;
  detail::RelocationRun run_;
  ContinuityCheck continuity_;
  GapSink gaps_;
  PassResult result_;
  uint64_t line_ = 1;  ///< line of the first unread byte once white space is skipped
  /// For each address width, the width its last record was written with:
  /// the loop that the next one of that type most likely suits.
  int lastOutWidth_[5] = {0, 0, 2, 3, 4};
  /// The line end after the last data record the general loop took: the
  /// one the record loop looks for.
  LineEnd lastInEnd_ = kEnd;
};

/// Outputs a token as it now stands, and a line end: in place when the
/// input already has that line end behind it.
template <LineEnd kEnd>
void Pass<kEnd>::emitAsItStands(const char* token, const char* stop, const char* end) {
  if (static_cast<std::size_t>(end - stop) >= kLineEnd.size() &&
      std::memcmp(stop, kLineEnd.data(), kLineEnd.size()) == 0) {
    out_.keep(token, stop + kLineEnd.size());
  } else {
    out_.append(token, static_cast<std::size_t>(stop - token));
    out_.append(kLineEnd);
  }
}

/// Handles the token [token, stop); `end` bounds what may follow it.
template <LineEnd kEnd>
RelocatedRecord Pass<kEnd>::handleToken(char* token, const char* stop, const char* end) {
  const auto size = static_cast<std::size_t>(stop - token);
  RelocatedRecord record;
  if (size < 2) return record;
  switch (kindOf(token[1])) {
    case TokenKind::copy:
      emitAsItStands(token, stop, end);
      break;
    case TokenKind::data: {
      const int width = detail::addressWidth(token[1]);
      record = detail::withWidth(width, [&](auto n) {
        return detail::relocateRecord<kEnd, decltype(n)::value>(run_, token, size, out_);
      });
      // In place, the common case, means it went well.
      if (!record.inPlace && record.status != RecordStatus::ok) return record;
      checkContinuity(continuity_, record.sAddr, record.dataLen, gaps_);
      if (record.inPlace) emitAsItStands(token, stop, end);
      lastOutWidth_[width] = detail::outWidthAt(width, record.sAddr);
      lastInEnd_ =
          end - stop >= 2 && stop[0] == '\r' && stop[1] == '\n' ? LineEnd::crlf : LineEnd::lf;
      break;
    }
    case TokenKind::skip:
      break;
  }
  return record;
}

/// The continuity check of a loop, in locals: the loop writes records
/// through char pointers, which may alias any member, so that members would
/// be read again after every record. It knows a data record came before
/// (the offset is set), which checkContinuity() must test for.
struct LocalContinuity {
  uint32_t lastAddr;
  int32_t lastLen;

  void note(uint32_t sAddr, int32_t dataLen, const GapSink& gaps) {
    if (lastAddr + static_cast<uint32_t>(lastLen) != sAddr) {
      reportGap(gaps, Gap{sAddr, lastAddr, lastLen});
    }
    lastAddr = sAddr;
    lastLen = dataLen;
  }
};

/// Room in the output buffer that a loop writes into through a pointer of
/// its own, and hands back when it stops.
struct OutputRoom {
  char* at = nullptr;  ///< where the next bytes go; null before any room
  const char* end = nullptr;

  /// A place for `n` bytes; null when the buffer cannot hold them.
  char* take(OutputBuffer& out, std::size_t n) {
    if (n > out.capacity()) return nullptr;
    if (static_cast<std::size_t>(end - at) < n) {
      give(out);
      at = out.reserve(n);
      end = at + out.spare();
    }
    return at;
  }
  /// Makes what was written part of the output.
  void give(OutputBuffer& out) {
    if (at != nullptr) out.commitTo(at);
  }
};

/// Writes the `size` characters of the data record at `p`, of `count`,
/// with `OutN` address bytes instead of `N` at `w`: the new address, and a
/// new type and count when it widens (else they stay as they were read),
/// the data as they are, `checksum` (adjusted for the new address)
/// dropped by the count's growth, and the line end. Null, with nothing to
/// keep, when there is no room (`w` null) or the data hold a byte that ends
/// a token; else the end of what it wrote.
template <LineEnd kEnd, int N, int OutN>
inline char* writeAnew(const char* p, std::size_t size, unsigned count, unsigned checksum,
                       uint32_t sAddr, char* w) {
  using detail::headLength;
  constexpr std::string_view kLineEnd = lineEndText(kEnd);
  constexpr auto kAdded = static_cast<unsigned>(OutN - N);
  const std::size_t outSize = size + 2 * std::size_t{kAdded};
  if (w == nullptr ||
      copyUnlessLow(w + headLength(OutN), p + headLength(N), size - headLength(N) - 2)) {
    return nullptr;
  }
  detail::putHead<OutN>(p, N, count, sAddr, w);
  writeHexUpper<1>(w + outSize - 2, checksum - kAdded);
  std::memcpy(w + outSize, kLineEnd.data(), kLineEnd.size());
  return w + outSize + kLineEnd.size();
}

/// The loop most data records go through: a run of records of one type,
/// each on a line of its own that ends in `kIn`, written with `OutN`
/// address bytes, once the offset is known. Each record's end is taken from
/// its count and confirmed (the line end there, no white space or Ctrl-Z
/// before it) rather than searched for: hex digits are no white space, so
/// only the record mark and the data need a look. Records that keep their
/// width and line end are rewritten where they stand; others are written
/// anew, widened or with the pass's line end, their data checked as they
/// are copied. What the loop changes is kept in locals, as the records'
/// bytes are written through char pointers, which may alias any member.
/// Returns where it stopped: at the first token that is not such a record,
/// or that fails, which the general loop then takes.
template <LineEnd kEnd>
template <int N, int OutN, LineEnd kIn>
char* Pass<kEnd>::handleRecordRunOf(char* p, const char* end, uint64_t& line) {
  using namespace detail;
  constexpr char kType = typeDigit(N);
  constexpr std::size_t kHead = headLength(N);
  constexpr std::size_t kEndSize = kLineEnd.size();
  constexpr std::string_view kInEnd = lineEndText(kIn);
  constexpr auto kAdded = static_cast<unsigned>(OutN - N);  // address bytes added
  constexpr std::size_t kGrowth = 2 * std::size_t{kAdded};
  // Records with fewer data characters than a wide load are left to the
  // general loop, and so are counts too small for address and checksum.
  constexpr unsigned kMinCount = N + 1 + kMinLowByteSpan / 2;
  assert(run_.offsetSet && continuity_.haveLast);
  const uint32_t offset = run_.offset;
  LocalContinuity continuity{continuity_.lastAddr, continuity_.lastLen};
  char* const first = p;
  uint64_t lines = 0;
  OutputRoom room;  // where records written anew go
  for (;;) {
    if (static_cast<std::size_t>(end - p) < kHead || p[1] != kType) break;
    const Head head = readHead<N>(p);
    const std::size_t size = 4 + 2 * std::size_t{head.count};
    // One test for both ends: too few data, or a count that widening
    // would carry past 0xFF.
    if (head.count - kMinCount > 0xFF - kAdded - kMinCount ||
        static_cast<std::size_t>(end - p) < size + kInEnd.size()) {
      break;
    }
    const unsigned checksum = hexByteValueAt(p + size - 2);
    const std::size_t dataSize = size - kHead - 2;
    if ((head.bad | checksum) > 0xFF || std::memcmp(p + size, kInEnd.data(), kInEnd.size()) != 0 ||
        static_cast<unsigned char>(p[0]) <= 0x20) {
      break;
    }
    const uint32_t sAddr = head.address + offset;
    const int32_t dataLen = dataLength(head.count, N);
    // dataLen > 0 here: runsPastTop() in one comparison.
    if (sAddr > 0u - static_cast<uint32_t>(dataLen) || outWidthAt(N, sAddr) != OutN) break;
    const unsigned checksumDrop = byteSum(sAddr) - head.addressSum;
    if constexpr (OutN == N && kIn == kEnd) {
      if (hasLowByte(p + kHead, dataSize)) break;
      writeHexUpper<N>(p + 4, sAddr);
      writeHexUpper<1>(p + size - 2, checksum - checksumDrop);
    } else {
      char* const written =
          writeAnew<kEnd, N, OutN>(p, size, head.count, checksum - checksumDrop, sAddr,
                                   room.take(out_, size + kGrowth + kEndSize));
      if (written == nullptr) break;
      room.at = written;
    }
    continuity.note(sAddr, dataLen, gaps_);
    ++lines;
    p += size + kInEnd.size();
  }
  // Records rewritten in place follow each other: one span for them all.
  if constexpr (OutN == N && kIn == kEnd) out_.keep(first, p);
  room.give(out_);
  continuity_.lastAddr = continuity.lastAddr;
  continuity_.lastLen = continuity.lastLen;
  line += lines;
  return p;
}

/// Hands the data records from `p` (at least two characters, a data type
/// at position 1) to the loop for their type and the line end after the
/// last one the general loop took.
template <LineEnd kEnd>
char* Pass<kEnd>::handleRecordRun(char* p, const char* end, uint64_t& line) {
  return detail::withTypeWidth(p[1], [&](auto n) {
    constexpr int N = decltype(n)::value;
    if (lastInEnd_ == LineEnd::crlf) return handleRecordRunIn<N, LineEnd::crlf>(p, end, line);
    return handleRecordRunIn<N, LineEnd::lf>(p, end, line);
  });
}

/// The same for records of `N` address bytes ending in `kIn`: the loop for
/// the width the last one of that type was written with.
template <LineEnd kEnd>
template <int N, LineEnd kIn>
char* Pass<kEnd>::handleRecordRunIn(char* p, const char* end, uint64_t& line) {
  switch (lastOutWidth_[N]) {
    case 2:
      return handleRecordRunOf<N, 2, kIn>(p, end, line);
    case 3:
      if constexpr (N <= 3) return handleRecordRunOf<N, 3, kIn>(p, end, line);
      break;
    default:
      return handleRecordRunOf<N, 4, kIn>(p, end, line);
  }
  return p;
}

/// Handles every token that ends inside the buffer, with the position and
/// the line kept in locals, and leaves the input at the first one that may
/// go on past it. `scanned` is how much of that one is known to hold no
/// white space, so that a refill does not scan it again. False on a record
/// failure.
template <LineEnd kEnd>
bool Pass<kEnd>::handleWholeTokens(std::size_t& scanned) {
  char* p = in_.unread();
  const char* end = in_.unreadEnd();
  uint64_t line = line_;
  for (;;) {
    while (p < end && isSpace(*p)) line += *p++ == '\n';
    if (p == end) break;
    if (*p == kCtrlZ) {
      in_.endAt(p);
      break;
    }
    if (run_.offsetSet && end - p >= 2 && kindOf(p[1]) == TokenKind::data) {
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
    const RelocatedRecord record = handleToken(p, stop, end);
    if (record.status != RecordStatus::ok) {
      line_ = line;
      return failRecord(record.status, record.sAddr);
    }
    p = stop;
    if (p == end) break;
    // The token ended at white space: step over it before looking on.
    line += *p++ == '\n';
  }
  in_.consumeTo(p);
  line_ = line;
  return true;
}

template <LineEnd kEnd>
bool Pass<kEnd>::loop() {
  std::size_t scanned = 0;
  for (;;) {
    if (!handleWholeTokens(scanned)) return false;
    if (in_.empty() && in_.atEnd()) return true;
    // What is left may go on past the buffer.
    if (in_.full()) {
      scanned = 0;
      if (!streamLongToken()) return false;
    } else if (!more()) {
      return false;
    }
  }
}

/// Hands the rest of the current token to `onPiece` as it comes, reading
/// on until it ends. False when reading on fails.
template <LineEnd kEnd>
template <typename OnPiece>
bool Pass<kEnd>::streamToTokenEnd(OnPiece&& onPiece) {
  for (;;) {
    const char* piece = in_.unread();
    const char* stop = findTokenEnd(piece, in_.unreadEnd());
    if (stop != in_.unreadEnd() && *stop == kCtrlZ) in_.endAt(stop);
    const auto n = static_cast<std::size_t>(stop - piece);
    in_.consumeTo(stop);
    onPiece(piece, n);
    if (stop != in_.unreadEnd() || in_.atEnd()) return true;
    if (!more()) return false;
  }
}

/// A token that fills the whole buffer goes through in pieces. Only a data
/// record's head and last two characters matter; the rest is copied or
/// skipped as it comes, so no token is too long.
template <LineEnd kEnd>
bool Pass<kEnd>::streamLongToken() {
  switch (kindOf(in_.unread()[1])) {
    case TokenKind::copy:
      if (!streamToTokenEnd([this](const char* piece, std::size_t n) { out_.append(piece, n); })) {
        return false;
      }
      out_.append(kLineEnd);
      return true;
    case TokenKind::data:
      return streamData();
    case TokenKind::skip:
      break;
  }
  return streamToTokenEnd([](const char*, std::size_t) {});
}

/// A long data record: its head is rewritten, its data go out two
/// characters behind the input, and its checksum is adjusted at the end.
/// Its failures are those it would have in one piece: a bad checksum counts
/// before an address too wide.
template <LineEnd kEnd>
bool Pass<kEnd>::streamData() {
  // The buffer is full, so it holds the whole head.
  const char* const token = in_.unread();
  const int width = detail::addressWidth(token[1]);
  detail::RecordPlan plan;
  const RecordStatus headStatus = detail::planLongRecord(run_, token, width, &plan);
  if (headStatus == RecordStatus::malformed) return failRecord(headStatus, plan.sAddr);
  OutputBuffer* const data = headStatus == RecordStatus::ok ? &out_ : nullptr;
  if (data != nullptr) detail::writeRecordHead(plan, token, out_);
  in_.consumeTo(token + detail::headLength(width));

  ChecksumHoldBack checksum;
  if (!streamToTokenEnd([&](const char* piece, std::size_t n) { checksum.take(piece, n, data); })) {
    return false;
  }
  assert(checksum.held == 2);
  const unsigned oldChecksum = hexByteValueAt(checksum.digits);
  if (oldChecksum > 0xFF) return failRecord(RecordStatus::malformed, plan.sAddr);
  if (headStatus != RecordStatus::ok) return failRecord(headStatus, plan.sAddr);
  detail::writeRecordChecksum<kEnd>(plan, oldChecksum, out_);
  checkContinuity(continuity_, plan.sAddr, detail::dataLength(plan.count, width), gaps_);
  lastOutWidth_[width] = plan.outWidth;
  return true;
}

}  // namespace

PassBuffers allocatePassBuffers(std::size_t blockSize) {
  PassBuffers buffers;
  buffers.blockSize = std::max(blockSize, kMinBlockSize);
  buffers.input = allocateBlock(buffers.blockSize + InputWindow::slackFor(buffers.blockSize));
  buffers.output = allocateBlock(buffers.blockSize);
  return buffers;
}

PassResult runRelocation(ByteSource source, ByteSink sink, uint32_t targetAddr, GapSink gaps,
                         PassBuffers buffers, LineEnd lineEnd) {
  assert(buffers.ok() && buffers.blockSize >= kMinBlockSize);
  if (lineEnd == LineEnd::crlf) {
    return Pass<LineEnd::crlf>(source, sink, targetAddr, gaps, std::move(buffers)).run();
  }
  return Pass<LineEnd::lf>(source, sink, targetAddr, gaps, std::move(buffers)).run();
}

}  // namespace tarnwick
