// Drives the real pass over arbitrary input and checks what it wrote
// against the model in reference.h. The first four bytes of the input give
// the target address, most significant first; the fifth the pass's buffers:
// its low seven bits their size, small so that tokens often cross their
// edges, its top bit CR LF line ends instead of LF; the sixth the options:
// bit 0 the start address moves, bits 1 and 2 the least width of data
// records (none asked, S1, S2, S3), bit 3 the four bytes are a signed
// distance to move by rather than a target.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/reference.h"
#include "srec/pass.h"
#include "tests/memory_io.h"

namespace {

/// Ends the run with a report, as libFuzzer wants a failure, unless
/// `holds`.
void checkOrAbort(bool holds, const char* condition, int line) {
  if (holds) return;
  std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, line, condition);
  std::abort();
}

#define CHECK(condition) checkOrAbort((condition), #condition, __LINE__)

/// The output split into lines, each without its line end.
std::vector<std::string> outputLines(const std::string& output, std::string_view end) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < output.size()) {
    const std::size_t at = output.find(end, start);
    CHECK(at != std::string::npos);  // every line is ended
    lines.push_back(output.substr(start, at - start));
    start = at + end.size();
  }
  return lines;
}

/// What a rewritten record must be, checked field by field beside the
/// model's line: a whole record with a checksum that matches, its type fits
/// its address, count grows by the bytes the address gained, mark and data
/// are kept.
void checkRewritten(const std::string& t, const std::string& o,
                    const reference::DataOutcome& expected) {
  const reference::Record in = reference::readRecord(t);
  const int width = expected.width;
  CHECK(o.size() >= 4 && o[0] == t[0]);
  CHECK(o[1] == (width == in.width ? t[1] : static_cast<char>('0' + width - 1)));
  const reference::Record out = reference::readRecord(o);
  CHECK(out.verdict == reference::Record::ok && out.width == width);
  CHECK(out.address == expected.sAddr);
  CHECK(out.count == in.count + (width - in.width));
  CHECK(out.data == in.data);
  if (width == in.width) CHECK(o.substr(0, 4) == t.substr(0, 4));
  CHECK(o == expected.lines.front());
}

/// The records a data record too long to widen was split into: whole
/// records of its new type with checksums that match, each count 0xFF at
/// most, that follow each other and hold its data.
void checkSplit(const std::string& t, const std::string* o,
                const reference::DataOutcome& expected) {
  const reference::Record in = reference::readRecord(t);
  std::string data;
  uint64_t next = expected.sAddr;
  for (const std::string& line : expected.lines) {
    const reference::Record out = reference::readRecord(*o);
    CHECK(out.verdict == reference::Record::ok && out.width == expected.width);
    CHECK(out.address == next && out.count <= 0xFF);
    CHECK(*o == line);
    data += out.data;
    next += out.data.size() / 2;
    ++o;
  }
  CHECK(expected.lines.size() >= 2 && data == in.data);
}

/// Walks the input's tokens as the model sees them, beside the pass's
/// output and warnings. A failed pass leaves its output unfinished: then
/// only where and why it stopped, and the warnings before, are checked.
class Walk {
 public:
  Walk(const tarnwick::PassResult& result, const std::string& output,
       const tarnwick::PassOptions& options, uint32_t target)
      : result_(result),
        complete_(result.status == tarnwick::PassStatus::ok),
        lines_(complete_ ? outputLines(output, tarnwick::lineEndText(options.lineEnd))
                         : std::vector<std::string>()),
        options_(options),
        target_(target) {
    if (options.offset) offset_ = {true, *options.offset};
  }

  /// Checks one token; false once the pass must have stopped at it.
  bool token(const reference::Token& token) {
    const std::string& t = token.text;
    sawToken_ = true;
    if (t.size() < 2) return true;
    if (t[1] >= '1' && t[1] <= '3') return data(token);
    if (t[1] == '5' || t[1] == '6') return count(token);
    if (!reference::isWritten(t[1])) {
      if (reference::hasBrokenType(t)) return failed(token, tarnwick::PassStatus::malformedRecord);
      return true;
    }
    // Either option has the termination record follow the data.
    if (t[1] >= '7' && (options_.moveStart || options_.minWidth != 0)) return termination(token);
    const reference::Record record = reference::readRecord(t);
    if (record.verdict != reference::Record::ok) return failed(token, failure(record));
    tookRecord_ = true;
    if (t[1] >= '7') dataSinceEnd_ = 0;
    if (complete_) CHECK(next_ < lines_.size() && lines_[next_++] == t);
    return true;
  }

  /// After the last token: the pass went through and wrote nothing more,
  /// or found tokens and not one record.
  void end() const {
    if (sawToken_ && !tookRecord_) {
      CHECK(result_.status == tarnwick::PassStatus::noRecords);
      return;
    }
    CHECK(complete_);
    CHECK(next_ == lines_.size());
  }

  /// The warnings the model expects up to where the walk stopped.
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  static tarnwick::PassStatus failure(const reference::Record& record) {
    return record.verdict == reference::Record::malformed ? tarnwick::PassStatus::malformedRecord
                                                          : tarnwick::PassStatus::wrongChecksum;
  }

  /// A count record: a whole record whose count is that of the data
  /// records since the start or the last termination record.
  bool count(const reference::Token& token) {
    const reference::Record record = reference::readRecord(token.text);
    if (record.verdict != reference::Record::ok) return failed(token, failure(record));
    const uint64_t modulus = token.text[1] == '5' ? 1u << 16 : 1u << 24;
    if (dataSinceEnd_ % modulus == record.address) return true;
    CHECK(result_.countSaid == record.address);
    CHECK(result_.countBefore == dataSinceEnd_);
    return failed(token, tarnwick::PassStatus::countMismatch);
  }

  /// The pass must have stopped at `token` with `status`.
  bool failed(const reference::Token& token, tarnwick::PassStatus status) {
    CHECK(result_.status == status);
    CHECK(result_.line == token.line);
    return false;
  }

  bool termination(const reference::Token& token) {
    const reference::TerminationOutcome expected = reference::relocateTermination(
        token.text, offset_, options_.moveStart, widest_, std::max(options_.minWidth, 2));
    switch (expected.kind) {
      case reference::TerminationOutcome::written:
        tookRecord_ = true;
        dataSinceEnd_ = 0;
        if (complete_) CHECK(next_ < lines_.size() && lines_[next_++] == expected.line);
        return true;
      case reference::TerminationOutcome::malformed:
        return failed(token, tarnwick::PassStatus::malformedRecord);
      case reference::TerminationOutcome::wrongChecksum:
        return failed(token, tarnwick::PassStatus::wrongChecksum);
      case reference::TerminationOutcome::pastTop:
        return failed(token, tarnwick::PassStatus::runsPastTop);
      case reference::TerminationOutcome::belowZero:
        return failed(token, tarnwick::PassStatus::runsBelowZero);
    }
    return false;
  }

  bool data(const reference::Token& token) {
    const bool byOffset = options_.offset.has_value();
    const bool first = !offset_.set || (byOffset && !haveLast_);
    const reference::DataOutcome expected =
        reference::relocateData(token.text, target_, offset_, std::max(options_.minWidth, 2));
    switch (expected.kind) {
      case reference::DataOutcome::written:
        // Moved by a distance, the first record's landing is the target.
        if (first && byOffset) target_ = expected.sAddr;
        tookRecord_ = true;
        ++dataSinceEnd_;
        widest_ = std::max(widest_, expected.width);
        warn(token, expected);
        if (complete_) {
          CHECK(next_ + expected.lines.size() <= lines_.size());
          if (expected.lines.size() == 1) {
            checkRewritten(token.text, lines_[next_], expected);
          } else {
            checkSplit(token.text, &lines_[next_], expected);
          }
          next_ += expected.lines.size();
        }
        return true;
      case reference::DataOutcome::malformed:
        return failed(token, tarnwick::PassStatus::malformedRecord);
      case reference::DataOutcome::wrongChecksum:
        return failed(token, tarnwick::PassStatus::wrongChecksum);
      case reference::DataOutcome::pastTop:
        CHECK(result_.sAddr == expected.sAddr);
        return failed(token, tarnwick::PassStatus::runsPastTop);
      case reference::DataOutcome::belowZero:
        return failed(token, tarnwick::PassStatus::runsBelowZero);
    }
    return false;
  }

  /// The warnings a written data record gives: the first one below the
  /// target is named, then a record that does not start where the last
  /// one's data ended (nothing wraps) has a gap.
  void warn(const reference::Token& token, const reference::DataOutcome& expected) {
    const reference::Record in = reference::readRecord(token.text);
    const int length = in.count - in.width - 1;
    if (!warnedBelow_ && expected.sAddr < target_) {
      warnedBelow_ = true;
      warnings_.push_back("below " + std::to_string(token.line) + " " +
                          std::to_string(expected.sAddr));
    }
    if (haveLast_ && lastEnd_ != expected.sAddr) {
      warnings_.push_back("gap " + std::to_string(expected.sAddr) + " " +
                          std::to_string(lastAddr_) + " " + std::to_string(lastLength_));
    }
    haveLast_ = true;
    lastAddr_ = expected.sAddr;
    lastLength_ = length;
    lastEnd_ = uint64_t{expected.sAddr} + static_cast<uint64_t>(length);
  }

  const tarnwick::PassResult& result_;
  const bool complete_;
  const std::vector<std::string> lines_;
  const tarnwick::PassOptions options_;
  uint32_t target_;
  int widest_ = 0;  ///< address bytes of the widest data record written
  std::size_t next_ = 0;
  reference::Offset offset_;
  bool sawToken_ = false;
  bool tookRecord_ = false;
  uint64_t dataSinceEnd_ = 0;
  std::vector<std::string> warnings_;
  bool warnedBelow_ = false;
  bool haveLast_ = false;
  uint32_t lastAddr_ = 0;
  int lastLength_ = 0;
  uint64_t lastEnd_ = 0;
};

/// Collects what the pass warns about, in the words Walk uses.
tarnwick::GapSink warningsInto(std::vector<std::string>* warnings) {
  return {warnings,
          [](void* context, const tarnwick::Gap& gap) {
            static_cast<std::vector<std::string>*>(context)->push_back(
                "gap " + std::to_string(gap.sAddr) + " " + std::to_string(gap.lastAddr) + " " +
                std::to_string(gap.lastLen));
          },
          [](void* context, const tarnwick::BelowTarget& below) {
            static_cast<std::vector<std::string>*>(context)->push_back(
                "below " + std::to_string(below.line) + " " + std::to_string(below.sAddr));
          }};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const uint32_t target =
      uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 | uint32_t{data[2]} << 8 | data[3];
  tarnwick::PassBuffers buffers =
      tarnwick::allocatePassBuffers(tarnwick::kMinBlockSize + 4 * std::size_t{data[4] & 0x7Fu});
  tarnwick::PassOptions options;
  options.lineEnd = (data[4] & 0x80) != 0 ? tarnwick::LineEnd::crlf : tarnwick::LineEnd::lf;
  options.moveStart = (data[5] & 1) != 0;
  const int minType = data[5] >> 1 & 3;  // 0: none, else S1 to S3
  options.minWidth = minType == 0 ? 0 : minType + 1;
  if ((data[5] & 8) != 0) options.offset = static_cast<int32_t>(target);
  CHECK(buffers.ok());
  const std::string input(reinterpret_cast<const char*>(data) + 6, size - 6);

  // The input comes in pieces of up to 61 bytes, each after a read that
  // found nothing yet, as a browser's stream feeds the pass: it must go on
  // where it stopped each time.
  struct Feed {
    std::string_view rest;
    bool ready = false;
  } feed{input};
  const tarnwick::ByteSource source{
      &feed, [](void* context, char* buffer, std::size_t capacity) {
        auto* f = static_cast<Feed*>(context);
        if (!f->ready && !f->rest.empty()) return tarnwick::kReadLater;
        f->ready = false;
        const std::size_t n = std::min({capacity, std::size_t{61}, f->rest.size()});
        f->rest.copy(buffer, n);
        f->rest.remove_prefix(n);
        return static_cast<std::ptrdiff_t>(n);
      }};
  std::string output;
  std::vector<std::string> warnings;
  tarnwick::Relocation pass(source, tarnwick::stringSink(&output), target, warningsInto(&warnings),
                            std::move(buffers), options);
  tarnwick::PassResult result;
  while ((result = pass.run()).status == tarnwick::PassStatus::waiting) feed.ready = true;
  CHECK(result.status != tarnwick::PassStatus::readError &&
        result.status != tarnwick::PassStatus::writeError);

  Walk walk(result, output, options, target);
  bool stopped = false;
  for (const reference::Token& token : reference::tokens(input)) {
    if (!walk.token(token)) {
      stopped = true;
      break;
    }
  }
  if (!stopped) walk.end();
  CHECK(warnings == walk.warnings());
  return 0;
}
