#include "srec/pass.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "hex/hex.h"
#include "srec/continuity.h"
#include "srec/relocate.h"
#include "srec/scan.h"

namespace tarnwick {

namespace {

// Reads of page-sized blocks ask for whole pages, so that they stay
// aligned in the file.
constexpr std::size_t kPage = 4096;
constexpr char kCtrlZ = 0x1A;

/// A window on the input: a buffer of a block and some slack, of which
/// [begin, end) is still to be read.
struct Input {
  Input(ByteSource from, std::size_t size)
      : source(from),
        blockSize(size),
        granule(size % kPage == 0 ? kPage : 1),
        buffer(allocateBlock(size + granule)) {}

  ByteSource source;
  std::size_t blockSize;
  std::size_t granule;  ///< reads ask for a multiple of this
  Block buffer;
  std::size_t begin = 0;
  std::size_t end = 0;
  bool atEnd = false;  ///< nothing more will come: end of input or Ctrl-Z
  uint64_t line = 1;   ///< line of buffer[begin] once white space is skipped

  const char* first() const { return buffer.get() + begin; }
  const char* last() const { return buffer.get() + end; }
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

/// Everything one pass works with.
struct Pass {
  Input in;
  OutputBuffer out;
  RelocationRun run;
  ContinuityCheck continuity;
  std::FILE* console;
  PassResult result;

  bool fail(PassStatus status) {
    result.status = status;
    return false;
  }
  bool failRecord(RecordStatus status, uint32_t sAddr) {
    result.line = in.line;
    result.sAddr = sAddr;
    return fail(status == RecordStatus::malformed ? PassStatus::malformedRecord
                                                  : PassStatus::addressTooWide);
  }

  /// Reads on, unless the output has already failed.
  bool more() {
    out.settle();  // the output may refer to what the refill moves
    if (out.failed()) return fail(PassStatus::writeError);
    if (!refill(in)) return fail(PassStatus::readError);
    return true;
  }

  /// Handles the token [token, stop); `end` bounds what may follow it.
  RecordStatus handleToken(char* token, const char* stop, const char* end,
                           RelocatedRecord* record);
  /// Outputs a token as it now stands, and a line end.
  void emitAsItStands(const char* token, const char* stop, const char* end);
  bool streamLongToken();
  bool loop();
};

void Pass::emitAsItStands(const char* token, const char* stop, const char* end) {
  if (static_cast<std::size_t>(end - stop) >= kLineEnd.size() &&
      std::memcmp(stop, kLineEnd.data(), kLineEnd.size()) == 0) {
    out.keep(token, stop + kLineEnd.size());
  } else {
    out.append(token, static_cast<std::size_t>(stop - token));
    out.append(kLineEnd);
  }
}

RecordStatus Pass::handleToken(char* token, const char* stop, const char* end,
                               RelocatedRecord* record) {
  const auto size = static_cast<std::size_t>(stop - token);
  if (size < 2) return RecordStatus::ok;
  switch (kindOf(token[1])) {
    case TokenKind::copy:
      emitAsItStands(token, stop, end);
      break;
    case TokenKind::data: {
      bool inPlace = false;
      const RecordStatus status = relocateRecord(run, token, size, out, record, &inPlace);
      if (status != RecordStatus::ok) return status;
      if (inPlace) emitAsItStands(token, stop, end);
      checkContinuity(continuity, record->sAddr, record->dataLen, console);
      break;
    }
    case TokenKind::skip:
      break;
  }
  return RecordStatus::ok;
}

/// A token that fills the whole buffer goes through in pieces. Only its
/// head and its last two characters matter; the rest is copied or skipped
/// as it comes, so no token is too long. Its failures are those it would
/// have in one piece: a bad checksum counts before an address too wide.
bool Pass::streamLongToken() {
  const TokenKind kind = kindOf(in.first()[1]);
  RecordHead record;
  RecordStatus headStatus = RecordStatus::ok;
  if (kind == TokenKind::data) {
    const std::string_view head(in.first(), recordHeadLength(in.first()[1]));
    headStatus = readRecordHead(run, head, &record);
    if (headStatus == RecordStatus::malformed) return failRecord(headStatus, record.sAddr);
    if (headStatus == RecordStatus::ok) writeRecordHead(record, head, out);
    in.begin += head.size();
  }
  const bool writeData = kind == TokenKind::data && headStatus == RecordStatus::ok;
  // Data go out two characters behind the input: the last two are the
  // checksum.
  char tail[2];
  std::size_t held = 0;
  for (;;) {
    const char* piece = in.first();
    const char* stop = findSpace(piece, in.last());
    const auto n = static_cast<std::size_t>(stop - piece);
    in.begin += n;
    if (kind == TokenKind::copy) out.append(piece, n);
    if (kind == TokenKind::data && n >= 2) {
      if (writeData) {
        out.append(tail, held);
        out.append(piece, n - 2);
      }
      tail[0] = stop[-2];
      tail[1] = stop[-1];
      held = 2;
    } else if (kind == TokenKind::data && n == 1) {
      if (held == 2) {
        if (writeData) out.append(tail, 1);
        tail[0] = tail[1];
        held = 1;
      }
      tail[held++] = piece[0];
    }
    if (stop != in.last() || in.atEnd) break;
    if (!more()) return false;
  }
  if (kind == TokenKind::copy) out.append(kLineEnd);
  if (kind == TokenKind::data) {
    if (hexByteValueAt(tail) > 0xFF) return failRecord(RecordStatus::malformed, record.sAddr);
    if (headStatus != RecordStatus::ok) return failRecord(headStatus, record.sAddr);
    writeRecordChecksum(record, tail, out);
    checkContinuity(continuity, record.sAddr, record.dataLen, console);
  }
  return true;
}

bool Pass::loop() {
  // How much of a token cut off by the end of the buffer is known to hold
  // no white space, so that a refill does not scan it again.
  std::size_t scanned = 0;
  for (;;) {
    // The tokens that lie wholly in the buffer, with the position and the
    // line kept in locals.
    char* p = in.buffer.get() + in.begin;
    const char* const end = in.last();
    uint64_t line = in.line;
    for (;;) {
      while (p < end && isSpace(*p)) line += *p++ == '\n';
      if (p == end) break;
      char* stop = findSpace(p + scanned, end);
      if (stop == end && !in.atEnd) {
        scanned = static_cast<std::size_t>(stop - p);
        break;
      }
      scanned = 0;
      RelocatedRecord record;
      const RecordStatus status = handleToken(p, stop, end, &record);
      if (status != RecordStatus::ok) {
        in.line = line;
        return failRecord(status, record.sAddr);
      }
      p = stop;
      if (p == end) break;
      // The token ended at white space: step over it before looking on.
      line += *p++ == '\n';
    }
    in.begin = static_cast<std::size_t>(p - in.buffer.get());
    in.line = line;
    if (p == end && in.atEnd) return true;
    // What is left may go on past the buffer.
    if (in.full()) {
      scanned = 0;
      if (!streamLongToken()) return false;
    } else if (!more()) {
      return false;
    }
  }
}

}  // namespace

PassResult runRelocation(ByteSource source, ByteSink sink, uint32_t targetAddr,
                         std::FILE* console, std::size_t blockSize) {
  blockSize = std::max(blockSize, kMinBlockSize);
  Pass pass{Input(source, blockSize), OutputBuffer(sink, blockSize), RelocationRun{targetAddr},
            {}, console, {}};
  if (pass.loop() && !pass.out.flush()) pass.fail(PassStatus::writeError);
  return pass.result;
}

}  // namespace tarnwick
