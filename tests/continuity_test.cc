// The gap warning.
#include "srec/continuity.h"

#include <gtest/gtest.h>

#include "tests/pass_harness.h"
#include "tests/records.h"

namespace tarnwick {
namespace {

// Checks the warning given when a data record does not start right after the one before it. The
// table runs whole texts through relocateText and compares the console output, so it covers holes,
// overlaps, steps back and the header, count and termination records that must not disturb the
// comparison. The second test calls checkContinuity directly, where one ContinuityCheck carries
// the last address and length from call to call, and then repeats the case at the top of the
// address space through the pass.
TEST(Continuity, WarnsWhereARecordDoesNotStartWhereTheLastEnded) {
  const struct {
    const char* name;
    std::string input;
    // Where the first data record lands; later ones keep their distance from it. In "step back
    // below the target" the input goes from 0x10 to 0, so the second record lands at 0x100 - 0x10
    // = 0xf0.
    uint32_t target;
    const char* warnings;
  } cases[] = {
      {"hole", "S107000001020304EE S107000405060708DA S1050010A0B09A", 0x1000,
       "S-record has gaps: sAddr=0x1010, lastAddr=0x1004, lastLen=0x4\n"},
      {"contiguous", "S107000001020304EE S107000405060708DA", 0xABCDE, ""},
      {"single record", "S107000001020304EE", 0, ""},
      {"count and termination records after the last", "S107000001020304EE S5030001FB S9030000FC",
       0, ""},
      {"header between contiguous records", "S107000001020304EE S0030000FC S107000405060708DA", 0,
       ""},
      {"header between records with a hole", "S107000001020304EE S0030000FC S107000805060708D6", 0,
       "S-record has gaps: sAddr=0x8, lastAddr=0x0, lastLen=0x4\n"},
      {"overlap", "S107000001020304EE S107000205060708DC", 0x100,
       "S-record has gaps: sAddr=0x102, lastAddr=0x100, lastLen=0x4\n"},
      {"step back below the target", "S107001001020304DE " + records::record('1', 0, "05060708"),
       0x100,
       "S-record at line 1 lands below the target address: 0xf0.\n"
       "S-record has gaps: sAddr=0xf0, lastAddr=0x100, lastLen=0x4\n"},
      {"types compared with one another",
       records::record('2', 0, "01020304") + " " + records::record('1', 4, "0506070809") + " " +
           records::record('3', 8, "00AA"),
       0x10000, "S-record has gaps: sAddr=0x10008, lastAddr=0x10004, lastLen=0x5\n"},
      {"lengths come from the count",
       records::record('1', 0, "AABB") + " " + records::record('1', 1, "0102030405"), 0,
       "S-record has gaps: sAddr=0x1, lastAddr=0x0, lastLen=0x2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Relocated r = relocateText(c.input, c.target);
    // Gaps only warn: the pass still ends with ok.
    EXPECT_EQ(r.result.status, PassStatus::ok);
    // The whole console text is compared, so an extra message fails as surely as a missing one.
    EXPECT_EQ(r.console, c.warnings);
  }
}

// Nothing wraps round the address space: data that end at its top and go
// on at 0 have jumped, and are reported.
TEST(Continuity, DataThatEndAtTheTopDoNotGoOnAtZero) {
  ContinuityCheck check;
  // The first record has nothing before it and so is no gap. It ends at 0xFFFFFFE0 + 0x20 =
  // 0x100000000, which in 32 bits would become 0 and make the next call look contiguous.
  EXPECT_FALSE(checkContinuity(check, 0xFFFFFFE0, 0x20, GapSink{}));
  EXPECT_TRUE(checkContinuity(check, 0, 4, GapSink{}));
  // A reported gap still moves the state on: the record at 0 with 4 bytes is now the last one, so
  // 4 continues it and 12, after an end at 8, does not.
  EXPECT_FALSE(checkContinuity(check, 4, 4, GapSink{}));
  EXPECT_TRUE(checkContinuity(check, 12, 4, GapSink{}));
  EXPECT_EQ(check.lastAddr, 12u);
  EXPECT_EQ(check.lastLen, 4);

  // Through the pass: an input record that straddles its own top, moved
  // down to end at 0xFFFFFFFF, then the record after it in the input, at 0.
  const std::string input = records::record('3', 0xFFFFFFF8, "00112233445566778899AABBCCDDEEFF") +
                            " " + records::record('3', 8, "00");
  // The first record moves down by 8, and so does the second, from 8 to 0. In the input they meet
  // only by wrapping: 0xFFFFFFF8 + 0x10 is 8 in 32 bits.
  const Relocated r = relocateText(input, 0xFFFFFFF0);
  EXPECT_EQ(r.result.status, PassStatus::ok);
  EXPECT_EQ(r.console,
            "S-record at line 1 lands below the target address: 0x0.\n"
            "S-record has gaps: sAddr=0x0, lastAddr=0xfffffff0, lastLen=0x10\n");
}

}  // namespace
}  // namespace tarnwick
