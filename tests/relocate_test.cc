// Data records at their new addresses, through the whole pass.
#include <gtest/gtest.h>

#include "tests/memory_io.h"
#include "tests/pass_harness.h"
#include "tests/records.h"

namespace tarnwick {
namespace {

using records::bytes;
using records::record;

// A pass that has to succeed: what goes in, the address the first data record moves to, and the
// whole text that comes out.
struct Case {
  const char* name;
  // The last record may lack a line end here; the expected output still has one after every record
  // it holds.
  std::string input;
  uint32_t target;
  std::string output;
};

// Compares the complete text, so a record lost, added or out of order fails just as a wrong digit
// does. The cases come as a pointer range, which lets each test keep a table of its own length.
void expectOutputs(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->name);
    const Relocated r = relocateText(c->input, c->target);
    EXPECT_EQ(r.result.status, PassStatus::ok);
    EXPECT_EQ(r.output, c->output);
  }
}

// The offset is the target less the first data record's address, and later records are moved by
// it, not placed anew. In the worked example the first record goes from 0 to 0x1000, so those at 4
// and 0xA land at 0x1004 and 0x100A. Each address byte sum grows by 0x10, so the first checksum
// falls from EE to DE. The header and the S9 come out as they were, while the S5 is left out.
TEST(RelocateRecord, MovesEveryDataRecordByTheFirstRecordsOffset) {
  // Checksums are worked out again from the new bytes, not adjusted by the high address byte
  // alone. In the carry case 0x00F0 becomes 0x0110, and 05+01+10+01+02 is 0x19, whose complement
  // is E6. With a first S2 record moved from 0x10000 to 0x10200, the offset of 0x200 also takes
  // the S1 record at 4 to 0x204, where it still fits S1.
  const Case cases[] = {
      {"worked example",
       "S0030000FC\nS107000001020304EE\nS107000405060708DA\nS1050010A0B09A\nS5030003F9\n"
       "S9030000FC\n",
       0x1000, "S0030000FC\nS107100001020304DE\nS107100405060708CA\nS1051010A0B08A\nS9030000FC\n"},
      {"carry out of the low address byte", "S10500F0010207", 0x0110, "S10501100102E6\n"},
      {"S2, and S8 keeps its start address", "S20601234511225D S80401234592", 0x400000,
       "S206400000112286\nS80401234592\n"},
      {"S3", "S30700008000DEADED\nS30700008002BEEFC9\n", 0x20000000,
       "S30720000000DEAD4D\nS30720000002BEEF29\n"},
      {"data keep their case, address and checksum are upper case", "S1070000aabbccddEA", 0x0100,
       "S1070100aabbccddE9\n"},
      {"lower-case count and checksum are read", "S1090000aabbccddeefffb", 0x0100,
       "S1090100aabbccddeeffFA\n"},
      {"move downward", "S1048000017A\nS10480010278\n", 0, "S104000001FA\nS104000102F8\n"},
      {"the first data record fixes the offset whatever its type",
       record('2', 0x10000, "01020304") + "\n" + record('1', 4, "0506070809"), 0x10200,
       record('2', 0x10200, "01020304") + "\n" + record('1', 0x204, "0506070809") + "\n"},
      {"position 0 is not examined", "X107000001020304EE", 0x1000, "X107100001020304DE\n"},
      {"no data", "S1030012EA", 0x0100, "S1030100FB\n"},
      {"the longest record", record('3', 0, bytes(250)), 0x1000,
       record('3', 0x1000, bytes(250)) + "\n"},
  };
  expectOutputs(std::begin(cases), std::end(cases));
}

// A wider address takes one or two more bytes, and the count grows with it. Moved to 0x123456, the
// S1 record with count 07 becomes an S2 with count 08, and 08+12+34+56 plus the data sum 0A gives
// AE, so the checksum is 51.
TEST(RelocateRecord, WidensWhenTheNewAddressDoesNotFit) {
  // The width is chosen record by record. With a first record moved from 0xFF to 0xFFFF the offset
  // is 0xFF00: that record stays S1, and the next, from 0x100, lands at 0x10000 and becomes S2.
  // The count FE cases hold 251 data bytes, and one more address byte brings the count to FF, the
  // most that two digits can say.
  const Case cases[] = {
      {"S1 to S2", "S107000001020304EE", 0x123456, "S2081234560102030451\n"},
      {"S1 to S3", "S107000001020304EE", 0x08000000, "S3090800000001020304E4\n"},
      {"S2 to S3", "S20601234511225D", 0x08000000,
       "S30708000000"
       "1122BD\n"},
      {"record mark and data case kept", "s1070000aabbccddEA", 0x10000, "s208010000aabbccddE8\n"},
      {"only the records that overflow", "S10400FF01FB\nS104010002F8\n", 0xFFFF,
       "S104FFFF01FC\nS20501000002F7\n"},
      {"count FE still fits", record('1', 0, bytes(251)), 0x10000,
       record('2', 0x10000, bytes(251)) + "\n"},
      // The top of each width: S2 holds 0xFFFFFF, S3 starts above it.
      {"S1 to the top of S2", "S107000001020304EE", 0xFFFFFF, "S208FFFFFF01020304F0\n"},
      {"count FE at the top of S2", record('1', 0, bytes(251)), 0xFFFFFF,
       record('2', 0xFFFFFF, bytes(251)) + "\n"},
      {"S1 just past S2", "S107000001020304EE", 0x1000000,
       "S30901000000"
       "01020304EB\n"},
      {"S1 to the top of S1 stays S1", "S107000001020304EE", 0xFFFF, "S107FFFF01020304F0\n"},
  };
  expectOutputs(std::begin(cases), std::end(cases));
}

// A record whose widened form would need a count above 0xFF is written as
// records of the new type that follow each other, each with its own count
// and checksum: no gap between them, and one more record written.
TEST(RelocateRecord, SplitsARecordTooLongToWiden) {
  // Still 252 bytes, 504 digits: only the first byte's digits are replaced, by lower-case ones.
  // The first 502 digits fill an S2 record, and the last two go into the second.
  const std::string lower = "ab" + bytes(252).substr(2);
  // The count covers address, data and checksum, so 255 leaves room for 251 data bytes in an S2
  // and 250 in an S3. Of 252 bytes moved to 0x10000, 251 go into the first record and the last
  // one, of value 0xFB, goes to 0x10000 + 0xFB.
  const struct {
    const char* name;
    std::string input;
    uint32_t target;
    std::string output;
  } cases[] = {
      {"S1 to S2", record('1', 0, bytes(252)), 0x10000,
       record('2', 0x10000, bytes(251)) + "\n" + record('2', 0x100FB, bytes(1, 251)) + "\n"},
      {"S1 to S3 after a header", "S0030000FC\n" + record('1', 0, bytes(251)) + "\n", 0x1000000,
       "S0030000FC\n" + record('3', 0x1000000, bytes(250)) + "\n" +
           record('3', 0x10000FA, bytes(1, 250)) + "\n"},
      {"S2 to S3", record('2', 0, bytes(251)), 0x1000000,
       record('3', 0x1000000, bytes(250)) + "\n" + record('3', 0x10000FA, bytes(1, 250)) + "\n"},
      {"data keep their case", record('1', 0, lower), 0x10000,
       record('2', 0x10000, lower.substr(0, 502)) + "\n" + record('2', 0x100FB, lower.substr(502)) +
           "\n"},
      {"a later record, moved down and wider",
       record('1', 0, "AABB") + "\n" + record('1', 2, bytes(252)), 0xFFFF0000,
       record('3', 0xFFFF0000, "AABB") + "\n" + record('3', 0xFFFF0002, bytes(250)) + "\n" +
           record('3', 0xFFFF00FC, bytes(2, 250)) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The line end between the two pieces has no counterpart in the input, so both styles are
    // tried.
    for (const LineEnd lineEnd : {LineEnd::lf, LineEnd::crlf}) {
      const Relocated r = relocateText(c.input, c.target, 0, kInputBlockSize, lineEnd);
      EXPECT_EQ(r.result.status, PassStatus::ok);
      std::string expected = c.output;
      if (lineEnd == LineEnd::crlf) {
        // The insertion pushes the line feed one place on, so the search resumes two places later;
        // a step of one would find the same line feed for ever.
        for (std::size_t at = 0; (at = expected.find('\n', at)) != std::string::npos; at += 2) {
          expected.insert(at, 1, '\r');
        }
      }
      EXPECT_EQ(r.output, expected);
      // The pieces must count as contiguous, both with each other and with the records around
      // them.
      EXPECT_EQ(r.console.find("gaps"), std::string::npos) << r.console;
    }
  }
  // The second input record starts at 0xFC, right after the 252 bytes of the first, so it must be
  // seen to join the end of the second piece and not that of the first.
  const Relocated split =
      relocateText(record('1', 0, bytes(252)) + "\n" + record('1', 0xFC, "01"), 0x10000);
  // Two pieces and the record after them: what is counted is records written, not records read.
  EXPECT_EQ(split.result.written.records, 3u);
  // The end is one past the last byte: 252 bytes and then 1, from 0x10000 on.
  EXPECT_EQ(split.result.written.end, 0x10000u + 253);
  EXPECT_EQ(split.console, "");
}

// What the options change: the width every data record is written with,
// a move by a distance, and a termination record that follows the data.
TEST(RelocateRecord, OptionsWidenMoveByADistanceAndCarryTheStartAlong) {
  // minWidth is counted in address bytes: 4 makes every data record S3, 3 makes it S2.
  PassOptions s3;
  s3.minWidth = 4;
  PassOptions s2 = s3;
  s2.minWidth = 3;
  PassOptions start;
  start.moveStart = true;
  PassOptions s3Start = s3;
  s3Start.moveStart = true;
  // A set offset replaces the one worked out from the target. It is signed, and with -0x100 the
  // data at 0x100 land at 0.
  PassOptions down;
  down.offset = -0x100;
  down.moveStart = true;
  // Copied from the options above, so this one moves the start address too.
  PassOptions up = down;
  up.offset = 0x08000000;
  // The start address 0x104 lies just beyond the three data bytes at 0x100 to 0x102, so no case
  // can pass by confusing it with a data address.
  const std::string image = "S0030000FC\n" + record('1', 0x100, "0102") + "\n" +
                            record('1', 0x102, "03") + "\n" + record('9', 0x104) + "\n";
  // With these options the termination record takes the type that goes with the data written: S9
  // with S1, S8 with S2, S7 with S3. That holds whether or not its address moves, and it can
  // narrow as well as widen. A termination record ahead of all data is the exception: no offset is
  // known yet, so it keeps both type and address.
  const struct {
    const char* name;
    std::string input;
    uint32_t target;
    PassOptions options;
    std::string output;
  } cases[] = {
      {"S3: every data record, and S7", image, 0x100, s3,
       "S0030000FC\n" + record('3', 0x100, "0102") + "\n" + record('3', 0x102, "03") + "\n" +
           record('7', 0x104) + "\n"},
      {"S2, and S8", image, 0x100, s2,
       "S0030000FC\n" + record('2', 0x100, "0102") + "\n" + record('2', 0x102, "03") + "\n" +
           record('8', 0x104) + "\n"},
      {"S3 without data moving, the start kept", image, 0x100, s3,
       "S0030000FC\n" + record('3', 0x100, "0102") + "\n" + record('3', 0x102, "03") + "\n" +
           record('7', 0x104) + "\n"},
      {"the start moves with the data", image, 0x8000, start,
       "S0030000FC\n" + record('1', 0x8000, "0102") + "\n" + record('1', 0x8002, "03") + "\n" +
           record('9', 0x8004) + "\n"},
      {"a start that outgrows S9 takes S8", image, 0xFFFF00, start,
       "S0030000FC\n" + record('2', 0xFFFF00, "0102") + "\n" + record('2', 0xFFFF02, "03") + "\n" +
           record('8', 0xFFFF04) + "\n"},
      {"S3 with the start moved", image, 0x08000000, s3Start,
       "S0030000FC\n" + record('3', 0x08000000, "0102") + "\n" + record('3', 0x08000002, "03") +
           "\n" + record('7', 0x08000004) + "\n"},
      {"S7 narrows to the S1 data written", record('1', 0, "01") + "\n" + record('7', 0x10), 0,
       start, record('1', 0, "01") + "\n" + record('9', 0x10) + "\n"},
      {"a distance down, the address argument unused", image, 0x5555, down,
       "S0030000FC\n" + record('1', 0, "0102") + "\n" + record('1', 2, "03") + "\n" +
           record('9', 4) + "\n"},
      {"a distance up", image, 0, up,
       "S0030000FC\n" + record('3', 0x08000100, "0102") + "\n" + record('3', 0x08000102, "03") +
           "\n" + record('7', 0x08000104) + "\n"},
      {"a termination record before any data keeps its start", record('9', 0x104) + "\n" + image,
       0x8000, start,
       record('9', 0x104) + "\nS0030000FC\n" + record('1', 0x8000, "0102") + "\n" +
           record('1', 0x8002, "03") + "\n" + record('9', 0x8004) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Relocated r = relocateText(c.input, c.target, 0, kInputBlockSize, c.options);
    EXPECT_EQ(r.result.status, PassStatus::ok);
    EXPECT_EQ(r.output, c.output);
  }
}

// A start address moved out of the 32-bit space fails as data would, with
// the termination record's line; below the first record's landing with a
// distance, data are reported as below the target.
TEST(RelocateRecord, AMovedStartKeepsTheDataRules) {
  PassOptions start;
  start.moveStart = true;
  // The data byte moves from 0x100 to 0 and is fine; the same offset would take the start from
  // 0x10 to 0xF0 below zero.
  const std::string low = record('1', 0x100, "01") + "\n" + record('9', 0x10) + "\n";
  Relocated r = relocateText(low, 0, 0, kInputBlockSize, start);
  EXPECT_EQ(r.result.status, PassStatus::runsBelowZero);
  EXPECT_EQ(r.result.line, 2u);
  // The offset is 0xFFFFFE00, so the start at 0x200 would land on 0x100000000, the first address
  // past the top, though the data byte fits.
  const std::string high = record('1', 0x100, "01") + "\n" + record('9', 0x200) + "\n";
  r = relocateText(high, 0xFFFFFF00, 0, kInputBlockSize, start);
  EXPECT_EQ(r.result.status, PassStatus::runsPastTop);
  EXPECT_EQ(r.result.line, 2u);
  PassOptions by = start;
  by.offset = 0x1000;
  // With a distance, the first record's landing at 0x1100 stands in for the target, and the 0
  // passed here plays no part. The second record lands at 0x1050, below it, and so draws both the
  // warning and the gap message.
  r = relocateText(record('1', 0x100, "01") + "\n" + record('1', 0x50, "02") + "\n", 0, 0,
                   kInputBlockSize, by);
  EXPECT_EQ(r.result.status, PassStatus::ok);
  EXPECT_EQ(r.console,
            "S-record at line 2 lands below the target address: 0x1050.\n"
            "S-record has gaps: sAddr=0x1050, lastAddr=0x1100, lastLen=0x1\n");
  by.offset = -0x200;
  // Here the first data record itself can fall below zero, which a target address never lets
  // happen, since that record lands on it exactly.
  r = relocateText(record('1', 0x100, "01"), 0, 0, kInputBlockSize, by);
  EXPECT_EQ(r.result.status, PassStatus::runsBelowZero);
}

// Every record written is checked first: two hex digits for each byte its
// count gives, and a checksum that matches. What fails names its line.
TEST(RelocateRecord, RefusesBrokenRecordsWithTheirLine) {
  const std::string good = record('1', 0, "01020304");  // S107000001020304EE
  // Several inputs are wrong in one respect only. The record with count 08 has the checksum ED
  // that suits that count, so only its length gives it away. A checksum of "ef" is read as digits
  // and is merely wrong, while "EG" is malformed. The literals around the NUL and the high byte
  // are split because an escape would otherwise take in the digits after it, and the NUL case
  // gives its length of 18 since a plain literal would end at the NUL.
  const struct {
    const char* name;
    std::string input;
    PassStatus status;
    uint64_t line;
  } cases[] = {
      {"S1 of 7 characters", "S103000", PassStatus::malformedRecord, 1},
      {"S2 of 9 characters", "S20400000", PassStatus::malformedRecord, 1},
      {"S3 of 11 characters", "S3050000000", PassStatus::malformedRecord, 1},
      {"lone type", "S1", PassStatus::malformedRecord, 1},
      {"only the address", "S1030012", PassStatus::malformedRecord, 1},
      {"one character more", "S1030012EA0", PassStatus::malformedRecord, 1},
      {"one character fewer", good.substr(1), PassStatus::malformedRecord, 1},
      {"count one more than the length", "S108000001020304ED", PassStatus::malformedRecord, 1},
      {"count too small for address and checksum", "S1020000FD", PassStatus::malformedRecord, 1},
      {"two records glued", good + good, PassStatus::malformedRecord, 1},
      {"count", "S1G7000001020304EE", PassStatus::malformedRecord, 1},
      {"address", "S10700X001020304EE", PassStatus::malformedRecord, 1},
      {"NUL in the address",
       std::string("S10700\0"
                   "001020304EE",
                   18),
       PassStatus::malformedRecord, 1},
      {"high byte in the address",
       "S1070\x80"
       "0001020304EE",
       PassStatus::malformedRecord, 1},
      {"data", "S1070000010203ZZEE", PassStatus::malformedRecord, 1},
      {"control and high bytes in the data", "S1070000zz\x01\x80yyEE", PassStatus::malformedRecord,
       1},
      {"checksum", "S107000001020304EG", PassStatus::malformedRecord, 1},
      {"wrong checksum", "S107000001020304EF", PassStatus::wrongChecksum, 1},
      {"wrong checksum in upper and lower case", "S107000001020304ef", PassStatus::wrongChecksum,
       1},
      {"line counts line feeds only", "S0030000FC\r\n\r\n  \t\v\fS10700",
       PassStatus::malformedRecord, 3},
      {"line of the token's first character", "\n\nS107000001020304xx\n\n",
       PassStatus::malformedRecord, 3},
      {"after good records", good + "\nS107000405060708DA\nS1070x0801020304EE",
       PassStatus::malformedRecord, 3},
      {"a good head, then a record cut short", "S0030000FC\n" + good.substr(0, 12),
       PassStatus::malformedRecord, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Relocated r = relocateText(c.input, 0x1000);
    EXPECT_EQ(r.result.status, c.status);
    // Lines count from 1 and are those where the broken token begins: line feeds after it add
    // nothing, and a CR LF pair counts once.
    EXPECT_EQ(r.result.line, c.line);
  }
}

}  // namespace
}  // namespace tarnwick
