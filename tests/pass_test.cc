// Reading tokens, copying and dropping records, and the pass's failures.
#include <gtest/gtest.h>

#include <string>

#include "tests/pass_harness.h"

namespace tarnwick {
namespace {

using namespace std::string_literals;

TEST(Pass, CopiesHeadersAndTerminationsAndDropsTheRest) {
  const struct {
    const char* name;
    std::string input;
    std::string output;
  } cases[] = {
      {"empty input", "", ""},
      {"white space only", " \t\r\n\v\f \n", ""},
      {"S0 S7 S8 S9 copied verbatim", "S0030000fc S70500000000FA S80400000 S9030000FC",
       "S0030000fc\nS70500000000FA\nS80400000\nS9030000FC\n"},
      {"S4 S5 S6 dropped", "S4030000FC\nS5030002FA\nS6040000FB\n", ""},
      {"tokens that are no record dropped", "S S-record hello S\x80 :", ""},
      {"type decided by position 1 alone", "x0abc Q9 ", "x0abc\nQ9\n"},
      {"any white space separates", "S0030000FC\vS9030000FC\fS4\tS5 S9\r\n",
       "S0030000FC\nS9030000FC\nS9\n"},
      {"a record line with blanks is several tokens", "S9 0 3000FC", "S9\n3000FC\n"},
      {"NUL and high bytes belong to the token", "S0\0\xff S9"s, "S0\0\xff\nS9\n"s},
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

// Tokens longer than a read block go through in pieces, wherever they start
// and end relative to the blocks.
TEST(Pass, TokensOfAnyLength) {
  const std::size_t block = kInputBlockSize;
  // Reads are whole pages, so a block may hold up to a page more.
  for (std::size_t length : {block - 11, block - 10, block - 9, block, block + 1, block + 4096 - 11,
                             block + 4096 - 10, block + 4096 + 1, 2 * block + 3}) {
    for (const std::string lead : {"", "S0030000FC\n"}) {
      SCOPED_TRACE(testing::Message() << "data length " << length << ", lead " << lead.size());
      const std::string data(length, 'A');
      const std::string tail = "\nS9030000FC\n";
      const Relocated moved = relocateText(lead + "S1070000" + data + "EE" + tail, 0x1000);
      ASSERT_EQ(moved.result.status, PassStatus::ok);
      EXPECT_TRUE(moved.output == lead + "S1071000" + data + "DE" + tail);

      const Relocated copied = relocateText(lead + "S0" + data + tail, 0);
      EXPECT_TRUE(copied.output == lead + "S0" + data + tail);

      const Relocated dropped = relocateText(lead + "S5" + data + tail, 0);
      EXPECT_EQ(dropped.output, lead + tail.substr(1));

      const Relocated widened = relocateText(lead + "S1070000" + data + "EE", 0x08000000);
      EXPECT_TRUE(widened.output == lead + "S30908000000" + data + "E4\n");

      const Relocated bad = relocateText(lead + "\nS1070000" + data + "EG" + tail, 0);
      EXPECT_EQ(bad.result.status, PassStatus::malformedRecord);
      EXPECT_EQ(bad.result.line, lead.empty() ? 2u : 3u);
    }
  }
}

/// A file of every kind of token, with gaps, CR LF line ends and long
/// records, well over one read block.
std::string mixedFile(int records) {
  std::string text = "S00600004844521B\r\n";
  char line[64];
  for (int i = 0; i < records; ++i) {
    const unsigned address = static_cast<unsigned>(i) * 16 + (i % 97 == 0 ? 8 : 0);
    switch (i % 5) {
      case 0:
        std::snprintf(line, sizeof line, "S113%04X000102030405060708090A0B0C0D0E0F%02X\r\n",
                      address & 0xFFFF, i & 0xFF);
        break;
      case 1:
        std::snprintf(line, sizeof line, "S214%06X000102030405060708090A0B0C0D0E0F%02X\n", address,
                      i & 0xFF);
        break;
      case 2:
        std::snprintf(line, sizeof line, "S315%08X000102030405060708090A0B0C0D0E0F%02X \n", address,
                      i & 0xFF);
        break;
      case 3:
        std::snprintf(line, sizeof line, "S5030000FC\t");
        break;
      default:
        std::snprintf(line, sizeof line, "junk S0%04X\n\n", address & 0xFFFF);
        break;
    }
    text += line;
    if (i % 10007 == 0) text += "S0" + std::string(3000, 'F') + "\n";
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
         {kMinBlockSize, std::size_t{17}, std::size_t{100}, std::size_t{4096}}) {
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

// Most records go through a loop that takes each one's end from its count
// and only confirms it. Every way a record can fail to be what the count
// says sends it back to the reading of tokens: the result is the one a
// buffer too small for whole records gives, where no record takes that loop.
TEST(Pass, RecordsThatAreNotWhatTheirCountSaysAreReadAsTokens) {
  const std::string good = "S3150000001000112233445566778899AABBCCDDEEFF37";
  const std::string lead = "S3150000000000112233445566778899AABBCCDDEEFF47\n";
  const std::string next = "\nS3150000002000112233445566778899AABBCCDDEEFF27\n";
  const struct {
    const char* name;
    std::string record;
  } cases[] = {
      {"as it should be", good},
      {"space in the data", "S3150000001000112233445566 78899AABBCCDDEEFF37"},
      {"Ctrl-Z in the data",
       "S3150000001000112233445566\x1A"
       "78899AABBCCDDEEFF37"},
      {"Ctrl-Z where the line end should be", good + "\x1A"},
      {"tab where the line end should be", good.substr(0, 45) + "\t"},
      {"CR LF", good + "\r"},
      {"blank as record mark", " " + good.substr(1)},
      {"Ctrl-Z as record mark", "\x1A" + good.substr(1)},
      {"count one short", "S3140000001000112233445566778899AABBCCDDEEFF37"},
      {"count one long", "S3160000001000112233445566778899AABBCCDDEEFF37"},
      {"no digit in the checksum", "S3150000001000112233445566778899AABBCCDDEEFFx7"},
      {"no digit in the address", "S31500000g1000112233445566778899AABBCCDDEEFF37"},
      {"control character as record mark", "\x01" + good.substr(1)},
      {"blank line before", "\n\n" + good},
      {"another type", "S2140000100000112233445566778899AABBCCDDEEFF37"},
      {"short record", "S30900000010001122EC"},
      {"count FF", "S3FF00000010" + std::string(500, '1') + "37"},
      // Found by fuzzing: an S1 written anew for its line end kept its
      // type, but its count came out in upper case.
      {"S1 with a lower-case count", "S10b00401122334455667788CD"},
  };
  // Records before and after it with either line end, read and written
  // with either: some kept where they stand, some written anew.
  for (const auto& c : cases) {
    for (const uint32_t target : {0x1000u, 0x20000000u, 0xFFFFFFF0u}) {
      SCOPED_TRACE(testing::Message() << c.name << ", target 0x" << std::hex << target);
      for (const std::string& input : {lead + c.record + next, withCrlf(lead + c.record + next)}) {
        for (const LineEnd lineEnd : {LineEnd::lf, LineEnd::crlf}) {
          const Relocated r = relocateText(input, target, 0, kInputBlockSize, lineEnd);
          const Relocated t = relocateText(input, target, 0, kMinBlockSize, lineEnd);
          EXPECT_EQ(r.result.status, t.result.status);
          EXPECT_EQ(r.result.line, t.result.line);
          EXPECT_EQ(r.console, t.console);
          // A failed pass's output is incomplete, and its callers drop it.
          if (r.result.status == PassStatus::ok) {
            EXPECT_TRUE(r.output == t.output);
          }
        }
      }
    }
  }
  // Two of them worded out. The blank splits the record in two tokens: the
  // first takes its last two characters as its checksum, the second, of
  // type '8', is copied as an S8 would be. Ctrl-Z ends the input inside one.
  EXPECT_EQ(relocateText(lead + cases[1].record + next, 0x1000).output,
            "S3150000100000112233445566778899AABBCCDDEEFF37\n"
            "S3150000101000112233445556\n"
            "78899AABBCCDDEEFF37\n"
            "S3150000102000112233445566778899AABBCCDDEEFF17\n");
  EXPECT_EQ(relocateText(lead + cases[2].record + next, 0x1000).output,
            "S3150000100000112233445566778899AABBCCDDEEFF37\n"
            "S3150000101000112233445556\n");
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
      {"long tokens streamed", "S0" + longData + "\nS1070000" + longData + "EE\n", 0x08000000},
      {"no line end at the end", "S9030000FC", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Relocated lf = relocateText(c.input, c.target);
    ASSERT_EQ(lf.result.status, PassStatus::ok);
    for (std::size_t block : {kMinBlockSize, std::size_t{100}, kInputBlockSize}) {
      SCOPED_TRACE(block);
      const Relocated crlf = relocateText(c.input, c.target, 0, block, LineEnd::crlf);
      EXPECT_EQ(crlf.result.status, PassStatus::ok);
      EXPECT_TRUE(crlf.output == withCrlf(lf.output));
      EXPECT_EQ(crlf.console, lf.console);
    }
  }
}

// A token's failure is the same whether or not it fits the buffer (found
// by fuzzing: a long record with a bad checksum was reported too wide).
TEST(Pass, FailuresDoNotDependOnBlockEdges) {
  const std::string data(40, 'A');
  const struct {
    std::string input;
    uint32_t target;
    PassStatus status;
  } cases[] = {
      {"S1FF0000" + data + "xx", 0x10000, PassStatus::malformedRecord},
      {"S1FF0000" + data + "00", 0x10000, PassStatus::addressTooWide},
      {"S1FF00x0" + data + "00", 0x10000, PassStatus::malformedRecord},
      {"S10700000" + data + "0", 0x10000, PassStatus::ok},
      // A count too small to hold the address and checksum.
      {"S1020000FD", 0, PassStatus::malformedRecord},
      {"S203000000FC", 0, PassStatus::malformedRecord},
      {"S30400000000FB", 0, PassStatus::malformedRecord},
      {"S1020000" + data + "00", 0, PassStatus::malformedRecord},
      {"S1030000FC", 0, PassStatus::ok},
      // Data that would run past 0xFFFFFFFF, judged before any widening;
      // a bad checksum still counts first. Ending at the top is fine.
      {"S107000001020304EE", 0xFFFFFFFE, PassStatus::runsPastTop},
      {"S1FF0000" + data + "00", 0xFFFFFFF0, PassStatus::runsPastTop},
      {"S1FF0000" + data + "xx", 0xFFFFFFF0, PassStatus::malformedRecord},
      {"S107000001020304EE", 0xFFFFFFFC, PassStatus::ok},
      // Moved wholly past the top, a record wraps to the bottom.
      {"S107000001020304EE S107000801020304E6", 0xFFFFFFF8, PassStatus::ok},
  };
  for (const auto& c : cases) {
    for (std::size_t block : {kMinBlockSize, kInputBlockSize}) {
      SCOPED_TRACE(testing::Message() << c.input << ", block " << block);
      const Relocated r = relocateText("\n" + c.input + "\n", c.target, 0, block);
      EXPECT_EQ(r.result.status, c.status);
      if (c.status != PassStatus::ok) {
        EXPECT_EQ(r.result.line, 2u);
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
