// Reading tokens, copying and dropping records, and the pass's failures.
#include <gtest/gtest.h>

#include <string>

#include "tests/pass_harness.h"
#include "tests/records.h"

namespace tarnwick {
namespace {

using namespace std::string_literals;
using records::bytes;
using records::record;

TEST(Pass, CopiesHeadersAndTerminationsAndDropsTheRest) {
  const struct {
    const char* name;
    std::string input;
    std::string output;
  } cases[] = {
      {"empty input", "", ""},
      {"white space only", " \t\r\n\v\f \n", ""},
      {"S0 S7 S8 S9 copied verbatim", "S0030000fc S70500000000FA S804000000FB S9030000FC",
       "S0030000fc\nS70500000000FA\nS804000000FB\nS9030000FC\n"},
      {"S4 S5 S6 and tokens that are no record dropped",
       "S0030000FC\nS4030000FC\nS5030000FC\nS604000000FB\nS S-record hello S\x80 : \0\xff"s,
       "S0030000FC\n"},
      {"type decided by position 1 alone", "x0030000FC Q9030000FC ", "x0030000FC\nQ9030000FC\n"},
      {"any white space separates", "S0030000FC\vS9030000FC\fS4\tS4 S9030000FC\r\n",
       "S0030000FC\nS9030000FC\nS9030000FC\n"},
      {"Ctrl-Z ends the input", "S0030000FC\x1AS9030000FC\n", "S0030000FC\n"},
      {"Ctrl-Z at the start", "\x1AS0030000FC", ""},
      {"Ctrl-Z glued to the last record", "S107000001020304EE\x1A", "S107000001020304EE\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Relocated r = relocateText(c.input, 0);
    EXPECT_EQ(r.result.status, PassStatus::ok);
    EXPECT_EQ(r.output, c.output);
  }
}

// A token longer than a block is longer than any record: one of a type
// that is written is refused with its line, any other is skipped as it
// streams past, wherever it starts and ends relative to the blocks.
TEST(Pass, TokensLongerThanAnyRecord) {
  const std::size_t block = kInputBlockSize;
  // Reads are whole pages, so a block may hold up to a page more.
  for (std::size_t length : {std::size_t{600}, block - 11, block, block + 1, block + 4096 - 10,
                             block + 4096 + 1, 2 * block + 3}) {
    for (const std::string lead : {"", "S0030000FC\n"}) {
      SCOPED_TRACE(testing::Message() << "length " << length << ", lead " << lead.size());
      const std::string data(length, 'A');
      const std::string tail = "\nS9030000FC\n";
      const uint64_t line = lead.empty() ? 1 : 2;
      // Written and count records, and hex digits behind a broken type.
      for (const std::string type : {"S1FF0000", "S0FF0000", "S3", "S5", "SQ"}) {
        const Relocated refused = relocateText(lead + type + data + tail, 0x1000);
        EXPECT_EQ(refused.result.status, PassStatus::malformedRecord);
        EXPECT_EQ(refused.result.line, line);
      }
      for (const std::string& type : {std::string("S4"), std::string("junk"), "SQ" + data + "G"}) {
        const Relocated dropped = relocateText(lead + type + data + tail, 0);
        EXPECT_EQ(dropped.result.status, PassStatus::ok);
        EXPECT_EQ(dropped.output, lead + tail.substr(1));
      }
    }
  }
}

/// A file of every kind of token, with gaps, CR LF line ends and long
/// tokens, well over one read block.
std::string mixedFile(int records) {
  std::string text = "S00600004844521B\r\n";
  uint32_t dataRecords = 0;  // for the count records
  for (int i = 0; i < records; ++i) {
    const unsigned address = static_cast<unsigned>(i) * 16 + (i % 97 == 0 ? 8 : 0);
    const std::string data = bytes(16, static_cast<unsigned>(i));
    switch (i % 5) {
      case 0:
        text += record('1', address & 0xFFFF, data) + "\r\n";
        ++dataRecords;
        break;
      case 1:
        text += record('2', address, data) + "\n";
        ++dataRecords;
        break;
      case 2:
        text += record('3', address, data) + " \n";
        ++dataRecords;
        break;
      case 3:
        text += record(i % 2 == 0 ? '5' : '6', dataRecords & 0xFFFF) + "\t";
        break;
      default:
        text += "junk " + record('0', address & 0xFFFF) + "\n\n";
        break;
    }
    if (i % 10007 == 0) text += "Junk" + std::string(3000, 'F') + "\n";
    if (i % 1009 == 0) {
      text += record('3', address + 16, bytes(250)) + "\n";
      ++dataRecords;
    }
  }
  return text + "S9030000FC\r\n";
}

TEST(Pass, HowTheInputIsSplitIntoReadsChangesNothing) {
  const std::string big = mixedFile(80000);
  ASSERT_GT(big.size(), 2 * kInputBlockSize);
  const Relocated whole = relocateText(big, 0x08000000);
  ASSERT_EQ(whole.result.status, PassStatus::ok);
  EXPECT_GT(whole.console.size(), 0u);
  for (std::size_t chunk : {7u, 4093u, 65536u}) {
    SCOPED_TRACE(chunk);
    const Relocated split = relocateText(big, 0x08000000, chunk);
    EXPECT_EQ(split.result.status, PassStatus::ok);
    EXPECT_TRUE(split.output == whole.output);
    EXPECT_TRUE(split.console == whole.console);
  }
  // Small buffers put every kind of token across block edges, long ones too:
  // moved where every record keeps its type, and where every one widens.
  const std::string small = mixedFile(300);
  for (const uint32_t target : {0x400u, 0x08000000u}) {
    SCOPED_TRACE(testing::Message() << "target 0x" << std::hex << target);
    const Relocated expected = relocateText(small, target);
    EXPECT_EQ(relocateText(small, target, 1).output, expected.output);
    for (std::size_t block :
         {kMinBlockSize, std::size_t{kMinBlockSize + 1}, std::size_t{1500}, std::size_t{4096}}) {
      SCOPED_TRACE(block);
      for (std::size_t chunk : {std::size_t{0}, std::size_t{5}}) {
        const Relocated r = relocateText(small, target, chunk, block);
        EXPECT_EQ(r.result.status, PassStatus::ok);
        EXPECT_TRUE(r.output == expected.output);
        EXPECT_TRUE(r.console == expected.console);
      }
    }
  }
}

/// `text` with every LF as CR LF.
std::string withCrlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

/// How a pass over `input` ended, as one line a table can name.
std::string outcome(const Relocated& r) {
  return testing::PrintToString(static_cast<int>(r.result.status)) + " at line " +
         std::to_string(r.result.line);
}

// Most records go through a loop that takes each one's end from its count
// and only confirms it; the first, and any the loop does not take, are read
// as tokens. A broken record fails alike either way: first in the file, or
// after records the loop took, with either line end in and out, whether or
// not the records widen.
TEST(Pass, BrokenRecordsFailAlikeWhicheverLoopFindsThem) {
  const std::string good = record('3', 0x10, bytes(16));
  const std::string lead = record('3', 0, bytes(16)) + "\n" + record('3', 0x8, bytes(8)) + "\n";
  struct Case {
    std::string name;
    std::string record;
    PassStatus status;
  };
  std::vector<Case> cases = {
      {"as it should be", good, PassStatus::ok},
      {"wrong checksum", good.substr(0, good.size() - 1) + "8", PassStatus::wrongChecksum},
      {"count one short", "S314" + good.substr(4), PassStatus::malformedRecord},
      {"count one long", "S316" + good.substr(4), PassStatus::malformedRecord},
      {"one character too many", good + "0", PassStatus::malformedRecord},
      {"two records glued", good + good, PassStatus::malformedRecord},
      {"count FF, two characters short", "S3FF00000010" + std::string(498, '1') + "37",
       PassStatus::malformedRecord},
      {"another type: the same bytes make a whole S2", "S2" + good.substr(2), PassStatus::ok},
      {"control character as record mark", "\x01" + good.substr(1), PassStatus::ok},
      {"Ctrl-Z as record mark: the input ends", "\x1A" + good.substr(1), PassStatus::ok},
  };
  // Blank, tab, vertical tab and Ctrl-Z at every position after the type,
  // a non-hex digit and another hex digit there, and the record cut at
  // every point (the rest of the file lost). (A blank after the mark makes
  // a lone "S" and a token of type '5', both dropped, as the type is read
  // from the second character alone.)
  for (std::size_t at = 2; at < good.size(); ++at) {
    for (const char c : {' ', '\t', '\v', '\x1A'}) {
      std::string broken = good;
      broken[at] = c;
      cases.push_back({"byte " + std::to_string(static_cast<int>(c)) + " at " + std::to_string(at),
                       broken, PassStatus::malformedRecord});
    }
    std::string notHex = good, otherDigit = good;
    notHex[at] = at % 2 == 0 ? 'g' : ':';
    otherDigit[at] = good[at] == '1' ? '2' : '1';
    cases.push_back({"no hex digit at " + std::to_string(at), notHex, PassStatus::malformedRecord});
    cases.push_back({"another digit at " + std::to_string(at), otherDigit,
                     at < 4 ? PassStatus::malformedRecord : PassStatus::wrongChecksum});
    cases.push_back(
        {"cut at " + std::to_string(at), good.substr(0, at) + "\x1A", PassStatus::malformedRecord});
  }
  for (const Case& c : cases) {
    for (const uint32_t target : {0x1000u, 0x20000000u}) {
      SCOPED_TRACE(testing::Message() << c.name << ", target 0x" << std::hex << target);
      const std::string next = "\n" + record('3', 0x20, bytes(16)) + "\n";
      for (const bool crlf : {false, true}) {
        const std::string first = crlf ? withCrlf(c.record + next) : c.record + next;
        const std::string after = crlf ? withCrlf(lead + c.record + next) : lead + c.record + next;
        for (const LineEnd lineEnd : {LineEnd::lf, LineEnd::crlf}) {
          const Relocated alone = relocateText(first, target, 0, kInputBlockSize, lineEnd);
          const Relocated late = relocateText(after, target, 0, kInputBlockSize, lineEnd);
          EXPECT_EQ(alone.result.status, c.status);
          EXPECT_EQ(late.result.status, c.status);
          if (c.status != PassStatus::ok) {
            PassResult expected;
            expected.status = c.status;
            expected.line = 1;
            EXPECT_EQ(outcome(alone), outcome(Relocated{expected, "", ""}));
            expected.line = 3;
            EXPECT_EQ(outcome(late), outcome(Relocated{expected, "", ""}));
          }
        }
      }
    }
  }
  // Where the input ends inside it, the rest never comes: what was kept.
  EXPECT_EQ(relocateText(lead + "\x1A" + good.substr(1), 0x1000).output,
            record('3', 0x1000, bytes(16)) + "\n" + record('3', 0x1008, bytes(8)) + "\n");
}

// The usual shapes take the record loop: every data record but the first
// (which fixes the offset) when they keep their type and line end, and
// when they widen or change line end, and are written anew.
TEST(Pass, TheUsualShapesTakeTheRecordLoop) {
  constexpr int kRecords = 200;
  for (const char type : {'1', '2', '3'}) {
    for (const int size : {16, 32}) {
      for (const bool crlf : {false, true}) {
        std::string input = "S00600004844521B\n";
        for (int i = 0; i < kRecords; ++i) {
          input += record(type, static_cast<uint32_t>(i * size), bytes(size, 7u * unsigned(i))) +
                   (crlf ? "\r\n" : "\n");
        }
        input += "S9030000FC\n";
        for (const uint32_t target : {0x100u, 0x08000000u}) {
          for (const LineEnd lineEnd : {LineEnd::lf, LineEnd::crlf}) {
            SCOPED_TRACE(testing::Message()
                         << "S" << type << ", " << size << " bytes, crlf " << crlf << ", target 0x"
                         << std::hex << target << ", written with crlf "
                         << (lineEnd == LineEnd::crlf));
            const Relocated r = relocateText(input, target, 0, kInputBlockSize, lineEnd);
            ASSERT_EQ(r.result.status, PassStatus::ok);
            EXPECT_EQ(r.loopRecords, kRecords - 1u);
          }
        }
      }
    }
  }
}

// What the data written covers comes from the pass itself, whichever loop
// wrote the records and however the input came: the page and the package
// tell it without reading the output again.
TEST(Pass, TellsWhatTheDataWrittenCovers) {
  std::string run200;  // 200 S1 records of 16 bytes from 0: most take the record loop
  for (int i = 0; i < 200; ++i)
    run200 += record('1', static_cast<uint32_t>(16 * i), bytes(16)) + "\n";
  struct Case {
    const char* name;
    std::string input;
    uint32_t target;
    WrittenData expected;
  };
  const Case cases[] = {
      {"no data", "S00600004844521B\nS9030000FC\n", 0x100, {0, 0, 0, 0}},
      {"a run kept in width", run200, 0x100, {200, 0x100, 0x100 + 3200, 1}},
      {"a run widened", run200, 0x08000000, {200, 0x08000000, 0x08000000 + 3200, 3}},
      {"holes, a step back below the first, an overlap",
       record('2', 0x1000, bytes(16)) + "\n" + record('2', 0x1010, bytes(16)) + "\n" +
           record('2', 0x0800, bytes(16)) + "\n" + record('2', 0x5000, bytes(32)) + "\n" +
           record('2', 0x4FF0, bytes(8)) + "\n",
       0x1000,
       {5, 0x0800, 0x5020, 2}},
      {"S1 then S3",
       record('1', 0x10, bytes(4)) + "\n" + record('3', 0x20, bytes(4)) + "\n",
       0x10,
       {2, 0x10, 0x24, 3}},
      {"data up to the top", record('3', 0, bytes(16)), 0xFFFFFFF0, {1, 0xFFFFFFF0, 1ull << 32, 3}},
  };
  for (const Case& c : cases) {
    for (const std::size_t chunk : {std::size_t{0}, std::size_t{5}}) {
      SCOPED_TRACE(testing::Message() << c.name << ", reads of " << chunk);
      const Relocated r = relocateText(c.input, c.target, chunk, kMinBlockSize);
      ASSERT_EQ(r.result.status, PassStatus::ok);
      const WrittenData& w = r.result.written;
      EXPECT_EQ(w.records, c.expected.records);
      EXPECT_EQ(w.lowest, c.expected.lowest);
      EXPECT_EQ(w.end, c.expected.end);
      EXPECT_EQ(w.widest, c.expected.widest);
    }
  }
}

// The line end is the caller's choice: CR LF is what the Windows tool
// writes, tested here as well as under wine.
TEST(Pass, WritesTheLineEndItIsGiven) {
  const std::string mixed = mixedFile(300);
  const std::string longData(5000, 'A');
  const struct {
    const char* name;
    std::string input;
    uint32_t target;
  } cases[] = {
      {"copied, in place and widened records, gaps, CR LF and LF input", mixed, 0x08000000},
      {"records that keep their type", mixed, 0x400},
      {"CR LF input kept in place", "S0030000FC\r\nS107000001020304EE\r\nS9030000FC\r\n", 0x1000},
      {"long tokens skipped, the longest records written",
       "Junk" + longData + "\n" + record('0', 0, bytes(252)) + "\n" + record('1', 0, bytes(252)) +
           "\n",
       0x1000},
      {"no line end at the end", "S9030000FC", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Relocated lf = relocateText(c.input, c.target);
    ASSERT_EQ(lf.result.status, PassStatus::ok);
    for (std::size_t block : {kMinBlockSize, std::size_t{1500}, kInputBlockSize}) {
      SCOPED_TRACE(block);
      const Relocated crlf = relocateText(c.input, c.target, 0, block, LineEnd::crlf);
      EXPECT_EQ(crlf.result.status, PassStatus::ok);
      EXPECT_TRUE(crlf.output == withCrlf(lf.output));
      EXPECT_EQ(crlf.console, lf.console);
    }
  }
}

// A record's failures win in one order (broken, then past the top),
// wherever it lies across a block edge, and whether the record loop or the
// reading of tokens meets it; a record too long to widen is split there too.
TEST(Pass, FailuresDoNotDependOnBlockEdges) {
  const std::string longest = record('1', 0, bytes(252));  // count FF
  const auto withChecksum = [](std::string text, const char* checksum) {
    return text.replace(text.size() - 2, 2, checksum);
  };
  const struct {
    std::string input;
    uint32_t target;
    PassStatus status;
  } cases[] = {
      {longest, 0x10000, PassStatus::ok},
      {withChecksum(longest, "xx"), 0x10000, PassStatus::malformedRecord},
      {withChecksum(longest, "00"), 0x10000, PassStatus::wrongChecksum},
      {longest, 0x1000, PassStatus::ok},
      // A count too small to hold the address and checksum.
      {"S1020000FD", 0, PassStatus::malformedRecord},
      {"S203000000FC", 0, PassStatus::malformedRecord},
      {"S30400000000FB", 0, PassStatus::malformedRecord},
      {"S1030000FC", 0, PassStatus::ok},
      // Data that would run past 0xFFFFFFFF, judged before any widening;
      // a broken record still counts first. Ending at the top is fine.
      {"S107000001020304EE", 0xFFFFFFFE, PassStatus::runsPastTop},
      {longest, 0xFFFFFFF0, PassStatus::runsPastTop},
      {withChecksum(longest, "00"), 0xFFFFFFF0, PassStatus::wrongChecksum},
      {"S107000001020304EE", 0xFFFFFFFC, PassStatus::ok},
      // Moved wholly past the top, a record is refused too: it does not
      // wrap to the bottom.
      {"S107000001020304EE S107000801020304E6", 0xFFFFFFF8, PassStatus::runsPastTop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 40));
    const Relocated whole = relocateText("\n" + c.input + "\n", c.target);
    EXPECT_EQ(whole.result.status, c.status);
    if (c.status != PassStatus::ok) {
      EXPECT_EQ(whole.result.line, 2u);
    }
    // After a record that fixes the offset, so that the record loop may
    // meet it, its first character at each place around the block's end.
    const std::string first = record('1', 0, "00");
    for (std::size_t pad = kMinBlockSize - c.input.size() - 24; pad <= kMinBlockSize; ++pad) {
      SCOPED_TRACE(pad);
      const std::string input = std::string(pad, ' ') + first + "\n" + c.input + "\n";
      const Relocated r = relocateText(input, c.target, 0, kMinBlockSize);
      const Relocated alone = relocateText(input, c.target);
      EXPECT_EQ(outcome(r), outcome(alone));
      // A failed pass's output is incomplete, and its callers drop it.
      if (c.status == PassStatus::ok) {
        EXPECT_TRUE(r.output == alone.output);
      }
    }
  }
}

TEST(Pass, CountsLinesAcrossReadBlocks) {
  std::string text = mixedFile(80000);
  const auto lines = static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
  text += "  S10700000102030G\n";
  const Relocated r = relocateText(text, 0x1000);
  EXPECT_EQ(r.result.status, PassStatus::malformedRecord);
  EXPECT_EQ(r.result.line, lines + 1);
}

// A source fed from elsewhere (a browser's stream) may have nothing yet:
// the pass stops, waiting, and goes on where it stood when run again. The
// result is the one a source that never waits gives, however the input is
// cut into what has come.
TEST(Pass, RunsOnWhereItWaitedForInput) {
  // Skipped for its second character and the letter at its end; what
  // follows its first pieces would be taken for data records if read as
  // tokens of their own.
  const std::string longJunk = "JJ" + std::string(5000, '1') + "J";
  const struct {
    const char* name;
    std::string input;
  } cases[] = {
      {"every kind of token", mixedFile(300)},
      {"a token longer than a block, across several waits",
       "S0030000FC\n" + longJunk + "\n" + mixedFile(20)},
      {"a broken record at the end", mixedFile(100) + "S10700000102030G\n"},
      {"no records", "just words\n"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1000}}) {
      SCOPED_TRACE(testing::Message() << c.name << ", pieces of " << piece);
      const Relocated expected = relocateText(c.input, 0x08000000, 0, kMinBlockSize);
      // Each piece of input comes only after a read that found nothing.
      struct Feed {
        std::string_view rest;
        std::size_t piece;
        bool ready = false;
      } feed{c.input, piece};
      const ByteSource source{
          &feed, [](void* context, char* buffer, std::size_t capacity) {
            auto* f = static_cast<Feed*>(context);
            if (!f->ready && !f->rest.empty()) return kReadLater;
            f->ready = false;
            const std::size_t n = std::min({capacity, f->piece, f->rest.size()});
            f->rest.copy(buffer, n);
            f->rest.remove_prefix(n);
            return static_cast<std::ptrdiff_t>(n);
          }};
      std::string output;
      PassResult result;
      const std::string shown = captureConsole([&](std::FILE* console) {
        Relocation pass(source, stringSink(&output), 0x08000000, gapWarnings(console),
                        allocatePassBuffers(kMinBlockSize), LineEnd::lf);
        int waits = 0;
        while ((result = pass.run()).status == PassStatus::waiting) {
          feed.ready = true;
          ++waits;
        }
        EXPECT_EQ(waits > 0, !c.input.empty());
      });
      EXPECT_EQ(result.status, expected.result.status);
      EXPECT_EQ(result.line, expected.result.line);
      EXPECT_EQ(shown, expected.console);
      if (result.status == PassStatus::ok) {
        EXPECT_TRUE(output == expected.output);
      }
    }
  }
}

TEST(Pass, ReportsReadAndWriteErrors) {
  const ByteSource failing{nullptr, [](void*, char*, std::size_t) { return std::ptrdiff_t{-1}; }};
  std::string output;
  EXPECT_EQ(
      runRelocation(failing, stringSink(&output), 0, GapSink{}, allocatePassBuffers(), LineEnd::lf)
          .status,
      PassStatus::readError);

  // A sink that refuses everything: the pass stops without reading the rest.
  std::string input = mixedFile(80000);
  std::string_view rest = input;
  const ByteSink full{nullptr, [](void*, const char*, std::size_t) { return false; }};
  EXPECT_EQ(runRelocation(memorySource(&rest), full, 0x1000, GapSink{}, allocatePassBuffers(),
                          LineEnd::lf)
                .status,
            PassStatus::writeError);
  EXPECT_GT(rest.size(), 0u);

  std::string_view tiny = "S0030000FC";
  EXPECT_EQ(
      runRelocation(memorySource(&tiny), full, 0, GapSink{}, allocatePassBuffers(), LineEnd::lf)
          .status,
      PassStatus::writeError);
}

}  // namespace
}  // namespace tarnwick
