#include "srec/pass.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <string_view>
#include <utility>

#include "hex/hex.h"
#include "srec/relocate.h"
#include "srec/relocate_impl.h"
#include "srec/scan.h"

namespace tarnwick {

namespace {

using detail::RecordHead;

// Reads of page-sized blocks ask for whole pages, so that they stay
// aligned in the file.
constexpr std::size_t kPage = 4096;
constexpr char kCtrlZ = 0x1A;

/// A window on the input: a buffer of a block and some slack, of which
/// [begin, end) is read but not yet handled.
struct Input {
  Input(ByteSource from, Block block, std::size_t size)
      : source(from), blockSize(size), granule(granuleFor(size)), buffer(std::move(block)) {}

  /// Reads ask for whole pages when blocks are made of pages.
  static std::size_t granuleFor(std::size_t blockSize) {
    return blockSize % kPage == 0 ? kPage : 1;
  }

  ByteSource source;
  std::size_t blockSize;
  std::size_t granule;  ///< reads ask for a multiple of this
  Block buffer;
  std::size_t begin = 0;
  std::size_t end = 0;
  bool atEnd = false;  ///< nothing more will come: end of input or Ctrl-Z
  uint64_t line = 1;   ///< line of buffer[begin] once white space is skipped

  char* unread() { return buffer.get() + begin; }
  const char* unreadEnd() const { return buffer.get() + end; }
  /// No room left for a read: the buffer holds one token of a block or more.
  bool full() const { return begin == 0 && end >= blockSize; }
};

/// Moves the unread bytes to the front of the buffer and reads more behind
/// them. False on a read error.
bool refill(Input& in) {
  char* buf = in.buffer.get();
  if (in.begin > 0) {
    std::memmove(buf, buf + in.begin, in.end - in.begin);
    in.end -= in.begin;
    in.begin = 0;
  }
  const std::size_t room = (in.blockSize + in.granule - in.end) / in.granule * in.granule;
  if (room == 0) return true;  // a long token fills the buffer: see full()
  const std::ptrdiff_t n = in.source.read(in.source.context, buf + in.end, room);
  if (n < 0) return false;
  if (n == 0) {
    in.atEnd = true;
    return true;
  }
  // Like a text-mode read, the input ends at the first Ctrl-Z.
  if (const void* z = std::memchr(buf + in.end, kCtrlZ, static_cast<std::size_t>(n))) {
    in.end = static_cast<std::size_t>(static_cast<const char*>(z) - buf);
    in.atEnd = true;
  } else {
    in.end += static_cast<std::size_t>(n);
  }
  return true;
}

enum class TokenKind { copy, data, skip };

inline TokenKind kindOf(char type) {
  switch (type) {
    case '0': case '7': case '8': case '9': return TokenKind::copy;
    case '1': case '2': case '3': return TokenKind::data;
    default: return TokenKind::skip;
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
    result_.line = in_.line;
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
    if (!refill(in_)) return fail(PassStatus::readError);
    return true;
  }

  bool loop();
  bool handleWholeTokens(std::size_t& scanned);
  RelocatedRecord handleToken(char* token, const char* stop, const char* end);
  void emitAsItStands(const char* token, const char* stop, const char* end);
  bool streamLongToken();
  template <typename OnPiece>
  bool streamToTokenEnd(OnPiece&& onPiece);
  bool streamData();

  Input in_;
  OutputBuffer out_;
  RelocationRun run_;
  ContinuityCheck continuity_;
  GapSink gaps_;
  PassResult result_;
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
    case TokenKind::data:
      record = detail::relocateInline<kEnd>(run_, token, size, out_);
      // In place, the common case, means it went well.
      if (!record.inPlace && record.status != RecordStatus::ok) return record;
      checkContinuity(continuity_, record.sAddr, record.dataLen, gaps_);
      if (record.inPlace) emitAsItStands(token, stop, end);
      break;
    case TokenKind::skip:
      break;
  }
  return record;
}

/// Handles every token that ends inside the buffer, with the position and
/// the line kept in locals, and leaves the input at the first one that may
/// go on past it. `scanned` is how much of that one is known to hold no
/// white space, so that a refill does not scan it again. False on a record
/// failure.
template <LineEnd kEnd>
bool Pass<kEnd>::handleWholeTokens(std::size_t& scanned) {
  char* p = in_.unread();
  const char* const end = in_.unreadEnd();
  uint64_t line = in_.line;
  for (;;) {
    while (p < end && isSpace(*p)) line += *p++ == '\n';
    if (p == end) break;
    char* stop = findSpace(p + scanned, end);
    if (stop == end && !in_.atEnd) {
      scanned = static_cast<std::size_t>(stop - p);
      break;
    }
    scanned = 0;
    const RelocatedRecord record = handleToken(p, stop, end);
    if (record.status != RecordStatus::ok) {
      in_.line = line;
      return failRecord(record.status, record.sAddr);
    }
    p = stop;
    if (p == end) break;
    // The token ended at white space: step over it before looking on.
    line += *p++ == '\n';
  }
  in_.begin = static_cast<std::size_t>(p - in_.buffer.get());
  in_.line = line;
  return true;
}

template <LineEnd kEnd>
bool Pass<kEnd>::loop() {
  std::size_t scanned = 0;
  for (;;) {
    if (!handleWholeTokens(scanned)) return false;
    if (in_.begin == in_.end && in_.atEnd) return true;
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
    const char* stop = findSpace(piece, in_.unreadEnd());
    const auto n = static_cast<std::size_t>(stop - piece);
    in_.begin += n;
    onPiece(piece, n);
    if (stop != in_.unreadEnd() || in_.atEnd) return true;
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
  const std::string_view head(in_.unread(), detail::headLength(detail::addressWidth(in_.unread()[1])));
  RecordHead record;
  const RecordStatus headStatus = detail::readRecordHead(run_, head, &record);
  if (headStatus == RecordStatus::malformed) return failRecord(headStatus, record.sAddr);
  OutputBuffer* const data = headStatus == RecordStatus::ok ? &out_ : nullptr;
  if (data != nullptr) detail::writeRecordHead(record, head, out_);
  in_.begin += head.size();

  ChecksumHoldBack checksum;
  if (!streamToTokenEnd([&](const char* piece, std::size_t n) { checksum.take(piece, n, data); })) {
    return false;
  }
  assert(checksum.held == 2);
  if (hexByteValueAt(checksum.digits) > 0xFF) return failRecord(RecordStatus::malformed, record.sAddr);
  if (headStatus != RecordStatus::ok) return failRecord(headStatus, record.sAddr);
  detail::writeRecordChecksum<kEnd>(record, checksum.digits, out_);
  checkContinuity(continuity_, record.sAddr, detail::dataLength(record.count, record.width), gaps_);
  return true;
}

}  // namespace

PassBuffers allocatePassBuffers(std::size_t blockSize) {
  PassBuffers buffers;
  buffers.blockSize = std::max(blockSize, kMinBlockSize);
  buffers.input = allocateBlock(buffers.blockSize + Input::granuleFor(buffers.blockSize));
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

PassResult runRelocation(ByteSource source, ByteSink sink, uint32_t targetAddr, GapSink gaps,
                         const PassOptions& options) {
  PassBuffers buffers = allocatePassBuffers(options.blockSize);
  if (!buffers.ok()) {
    PassResult result;
    result.status = PassStatus::outOfMemory;
    return result;
  }
  return runRelocation(source, sink, targetAddr, gaps, std::move(buffers), options.lineEnd);
}

}  // namespace tarnwick
