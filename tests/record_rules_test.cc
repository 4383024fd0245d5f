// What a file must hold beyond each record's own bytes: a type that is a
// digit, counts that match, data that stay inside the address space and
// above the target, and lines as editors end them.
#include <gtest/gtest.h>

#include <string>

#include "tests/pass_harness.h"
#include "tests/records.h"

namespace tarnwick {
namespace {

using records::bytes;
using records::record;

/// `n` records of `type` from `address` on, 16 bytes each and contiguous,
/// each ended by `end`: all but the first go through the record loop.
std::string stretch(char type, uint32_t address, int n, const std::string& end = "\n") {
  std::string text;
  for (int i = 0; i < n; ++i) {
    text +=
        record(type, address + 16 * static_cast<uint32_t>(i), bytes(16, 3u * unsigned(i))) + end;
  }
  return text;
}

struct Case {
  const char* name;
  std::string input;
  uint32_t target;
  PassStatus status;
  uint64_t line;  ///< of a failure
};

/// Each case whole, and in reads of 5 bytes through the smallest blocks;
/// what a case gives must not depend on how the input comes.
void expectOutcomes(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Relocated whole = relocateText(c.input, c.target);
    EXPECT_EQ(whole.result.status, c.status);
    if (c.status != PassStatus::ok) {
      EXPECT_EQ(whole.result.line, c.line);
    }
    const Relocated split = relocateText(c.input, c.target, 5, kMinBlockSize);
    EXPECT_EQ(split.result.status, whole.result.status);
    EXPECT_EQ(split.result.line, whole.result.line);
    EXPECT_EQ(split.console, whole.console);
    if (c.status == PassStatus::ok) {
      EXPECT_TRUE(split.output == whole.output);
    }
  }
}

// A record whose type character was damaged (SQ for S1) would otherwise
// vanish with its data; words and stray characters are still dropped.
TEST(RecordRules, AHexTokenWithoutATypeDigitIsABrokenRecord) {
  const std::string damaged = "SQ" + record('1', 0x40, bytes(16)).substr(2);
  const std::string good = stretch('1', 0, 4);
  expectOutcomes({
      {"damaged inside a run", good + damaged + "\n" + stretch('1', 0x50, 2), 0x1000,
       PassStatus::malformedRecord, 5},
      {"lower-case digits", "Sq07000001020304ee\n", 0, PassStatus::malformedRecord, 1},
      {"ten characters", good + "xZ12345678\n", 0, PassStatus::malformedRecord, 5},
      {"position 0 is never examined", "\n\x80:07000001020304EE\n", 0, PassStatus::malformedRecord,
       2},
      {"nine characters", good + "xZ1234567\n", 0, PassStatus::ok, 0},
      {"words", good + "S-record S Hello SQ0700000102030G :\n", 0, PassStatus::ok, 0},
  });
  EXPECT_EQ(relocateText(good + "xZ1234567 S-record\n", 0).output, relocateText(good, 0).output);
}

// A file that carries its count (S5, S6) catches a record lost or added.
TEST(RecordRules, CountRecordsMatchTheDataRecordsBeforeThem) {
  const std::string example =
      "S0030000FC\nS107000001020304EE\nS107000405060708DA\nS1050010A0B09A\n";
  const std::string ten = stretch('3', 0, 10);
  expectOutcomes({
      {"the worked example", example + "S5030003F9\nS9030000FC\n", 0x1000, PassStatus::ok, 0},
      {"the worked example with its old count", example + "S5030002FA\nS9030000FC\n", 0x1000,
       PassStatus::countMismatch, 5},
      {"a record lost", ten + record('5', 11), 0, PassStatus::countMismatch, 11},
      {"S6", stretch('2', 0, 5) + record('6', 5), 0, PassStatus::ok, 0},
      {"S6 over 16 bits", stretch('2', 0, 5) + record('6', 0x10005), 0, PassStatus::countMismatch,
       6},
      {"joined files, each with its count",
       stretch('1', 0, 3) + record('5', 3) + "\n" + record('9', 0) + "\n" + stretch('2', 0x100, 2) +
           record('5', 2) + "\n" + record('8', 0) + "\n" + stretch('3', 0x200, 1) + record('6', 1) +
           "\n" + record('7', 0) + "\n" + record('5', 0),
       0, PassStatus::ok, 0},
      {"a count after a termination counts from it",
       stretch('1', 0, 3) + record('9', 0) + "\n" + stretch('1', 0x30, 2) + record('5', 5), 0,
       PassStatus::countMismatch, 7},
      {"a header does not start a new count", stretch('1', 0, 3) + "S0030000FC\n" + record('5', 3),
       0, PassStatus::ok, 0},
      {"a wrong checksum", ten + "S503000AF1\n", 0, PassStatus::wrongChecksum, 11},
      {"a count too small for its field", ten + "S502000AF3\n", 0, PassStatus::malformedRecord, 11},
      {"a lone S5", ten + "S5\n", 0, PassStatus::malformedRecord, 11},
      {"no hex digit", ten + "S503000GF1\n", 0, PassStatus::malformedRecord, 11},
      {"longer than any record", ten + "S5" + std::string(600, '0') + "\n", 0,
       PassStatus::malformedRecord, 11},
      {"S4 is still dropped unread", ten + "S4 S4ZZ S4030000FC\n", 0, PassStatus::ok, 0},
  });

  // The count and the records before it, as the message shows them.
  Relocated r = relocateText(ten + record('5', 11), 0);
  EXPECT_EQ(r.result.countSaid, 11u);
  EXPECT_EQ(r.result.countBefore, 10u);
  EXPECT_EQ(relocateText(ten + record('5', 10), 0).output, relocateText(ten, 0).output)
      << "count records are not written";

  // S5 counts modulo 2^16; the message shows the records before it as they are.
  std::string many;
  for (uint32_t i = 0; i <= 0x10000; ++i) many += record('3', i, "00") + "\n";
  EXPECT_EQ(relocateText(many + record('5', 1), 0).result.status, PassStatus::ok);
  r = relocateText(many + record('5', 0), 0);
  EXPECT_EQ(r.result.status, PassStatus::countMismatch);
  EXPECT_EQ(r.result.countSaid, 0u);
  EXPECT_EQ(r.result.countBefore, 0x10001u);
}

// Data never wrap round the 32-bit space, whether a record lands past the
// top or below 0, and whichever loop meets it.
TEST(RecordRules, NothingWrapsRoundTheAddressSpace) {
  std::string wrongChecksum = record('1', 0x7000, bytes(16));
  wrongChecksum.back() = wrongChecksum.back() == '0' ? '1' : '0';
  expectOutcomes({
      {"data that end at 0xFFFFFFFF", stretch('1', 0, 2), 0xFFFFFFE0, PassStatus::ok, 0},
      {"the next record, past the top", stretch('1', 0, 3), 0xFFFFFFE0, PassStatus::runsPastTop, 3},
      {"a record without data past the top", stretch('1', 0, 2) + record('1', 0x20), 0xFFFFFFE0,
       PassStatus::runsPastTop, 3},
      {"a record without data at 0xFFFFFFFF", record('1', 0) + "\n" + record('1', 0), 0xFFFFFFFF,
       PassStatus::ok, 0},
      {"straddling the top", "S107000001020304EE\n", 0xFFFFFFFE, PassStatus::runsPastTop, 1},
      {"a move down past 0", stretch('1', 0x8000, 2) + record('1', 0x7000, bytes(16)), 0,
       PassStatus::runsBelowZero, 3},
      {"a move down to 0 exactly", stretch('1', 0x8000, 2) + record('1', 0x7000, bytes(16)), 0x1000,
       PassStatus::ok, 0},
      {"a move down past 0 in the record loop", stretch('3', 0x10000, 20) + stretch('3', 0, 2),
       0x100, PassStatus::runsBelowZero, 21},
      {"a broken record counts first", stretch('1', 0x8000, 2) + wrongChecksum, 0,
       PassStatus::wrongChecksum, 3},
      {"the worked move downward", "S1048000017A\nS10480010278\n", 0, PassStatus::ok, 0},
  });
}

// Data placed below the target address may overwrite what lives there (a
// bootloader): the first such record is named, once, before its gap.
TEST(RecordRules, WarnsOnceWhereDataFirstLandBelowTheTarget) {
  const std::string app = stretch('1', 0x4000, 2);
  const std::string cal = stretch('1', 0x3800, 2);
  const struct {
    const char* name;
    std::string input;
    uint32_t target;
    std::string console;
  } cases[] = {
      {"a block joined after the image, lower", app + cal, 0x08004000,
       "S-record at line 3 lands below the target address: 0x8003800.\n"
       "S-record has gaps: sAddr=0x8003800, lastAddr=0x8004010, lastLen=0x10\n"},
      {"two lower blocks: one warning", app + cal + stretch('1', 0x3000, 1), 0x08004000,
       "S-record at line 3 lands below the target address: 0x8003800.\n"
       "S-record has gaps: sAddr=0x8003800, lastAddr=0x8004010, lastLen=0x10\n"
       "S-record has gaps: sAddr=0x8003000, lastAddr=0x8003810, lastLen=0x10\n"},
      {"a step back that stays above the target", stretch('1', 0x4000, 3) + stretch('1', 0x4010, 1),
       0x100, "S-record has gaps: sAddr=0x110, lastAddr=0x120, lastLen=0x10\n"},
      {"found by the record loop", stretch('3', 0x1000, 50) + stretch('3', 0x800, 3), 0x2000,
       "S-record at line 51 lands below the target address: 0x1800.\n"
       "S-record has gaps: sAddr=0x1800, lastAddr=0x2310, lastLen=0x10\n"},
      {"a record that fails says nothing", stretch('1', 0x1000, 1) + stretch('1', 0, 1), 0x100, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Relocated whole = relocateText(c.input, c.target);
    EXPECT_EQ(whole.console, c.console);
    EXPECT_EQ(relocateText(c.input, c.target, 5, kMinBlockSize).console, c.console);
  }
}

// CR LF, LF and a CR alone each end a line, wherever the reads split them;
// a UTF-8 byte order mark, as some editors save, is no token.
TEST(RecordRules, ReadsLinesAndAByteOrderMarkAsEditorsWriteThem) {
  const std::string good = record('1', 0, bytes(4));
  const std::string bad = "S10700000102030G";
  const struct {
    const char* name;
    const char* end;
    uint64_t line;
  } ends[] = {
      {"LF", "\n", 3},      {"CR LF", "\r\n", 3},      {"CR", "\r", 3},
      {"LF CR", "\n\r", 5}, {"CR CR LF", "\r\r\n", 5},
  };
  for (const auto& e : ends) {
    SCOPED_TRACE(e.name);
    const std::string input = good + e.end + good + e.end + bad + e.end;
    for (const std::size_t chunk : {std::size_t{0}, std::size_t{1}}) {
      const Relocated r = relocateText(input, 0, chunk, kMinBlockSize);
      EXPECT_EQ(r.result.status, PassStatus::malformedRecord);
      EXPECT_EQ(r.result.line, e.line);
    }
  }
  // Across many blocks, with lines that end in CR alone.
  const std::string crOnly = stretch('3', 0, 3000, "\r");
  EXPECT_EQ(relocateText(crOnly + bad, 0, 0, kMinBlockSize).result.line, 3001u);

  const std::string bom = "\xEF\xBB\xBF";
  const struct {
    const char* name;
    std::string input;
    PassStatus status;
    std::string output;
  } cases[] = {
      {"before the header", bom + "S0030000FC\n" + good, PassStatus::ok,
       "S0030000FC\n" + record('1', 0x100, bytes(4)) + "\n"},
      {"alone", bom, PassStatus::ok, ""},
      {"then white space", bom + "\r\n" + good, PassStatus::ok,
       record('1', 0x100, bytes(4)) + "\n"},
      {"half of one", "\xEF\xBB", PassStatus::noRecords, ""},
      {"not at the start", "S0030000FC\n" + bom + "S9030000FC\n", PassStatus::ok, "S0030000FC\n"},
  };
  for (const auto& c : cases) {
    for (const std::size_t chunk : {std::size_t{0}, std::size_t{1}}) {
      SCOPED_TRACE(testing::Message() << c.name << ", reads of " << chunk);
      const Relocated r = relocateText(c.input, 0x100, chunk);
      EXPECT_EQ(r.result.status, c.status);
      EXPECT_EQ(r.output, c.output);
    }
  }
}

// Records written anew (widened, or with another line end) need room in
// the output block beyond their own length. A lead record of every length
// puts the block edges of the smallest blocks at every place of the
// near-longest records after it.
TEST(RecordRules, NearLongestRecordsAcrossEveryBlockEdge) {
  const struct {
    const char* name;
    char type;
    const char* end;
    uint32_t target;
  } shapes[] = {
      {"S2 widened to S3", '2', "\n", 0x08000000},
      {"S3, CR LF in and LF out", '3', "\r\n", 0x1000},
  };
  for (const auto& shape : shapes) {
    for (int lead = 0; lead <= 250; ++lead) {
      std::string input = record(shape.type, 0, bytes(lead)) + shape.end;
      std::string expected = record('3', shape.target, bytes(lead)) + "\n";
      auto address = static_cast<uint32_t>(lead);
      for (int i = 0; i < 12; ++i) {
        const std::string data = bytes(250, static_cast<unsigned>(i));
        input += record(shape.type, address, data) + shape.end;
        expected += record('3', shape.target + address, data) + "\n";
        address += 250;
      }
      for (const std::size_t block : {kMinBlockSize, kMinBlockSize + 1}) {
        SCOPED_TRACE(testing::Message()
                     << shape.name << ", lead of " << lead << " bytes, block " << block);
        const Relocated r = relocateText(input, shape.target, 0, block);
        ASSERT_EQ(r.result.status, PassStatus::ok);
        ASSERT_TRUE(r.output == expected);
      }
    }
  }
}

}  // namespace
}  // namespace tarnwick
