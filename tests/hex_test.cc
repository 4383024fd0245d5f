/*
 * Checks the hex helpers against tables and, where the inputs are few enough, against all of them.
 * The tests lean on each other: the pair test builds its expected values from hexDigitValue, and
 * the writer test reads its output back through hexByteValueAt, so a fault in digit values can
 * show up in several tests.
 */
#include "hex/hex.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(HexDigitValue, AcceptsBothCasesAndRejectsTheNeighbours) {
  const struct {
    int c;
    int value;
  } cases[] = {
      {'0', 0},  {'9', 9},  {'A', 10}, {'a', 10}, {'F', 15}, {'f', 15},  {'/', -1},  {':', -1},
      {'@', -1}, {'G', -1}, {'`', -1}, {'g', -1}, {' ', -1}, {'\0', -1}, {0x80, -1}, {0xFF, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.c);
    EXPECT_EQ(hexDigitValue(static_cast<unsigned char>(c.c)), c.value);
  }
  // Ten digits plus six letters in two cases make 22, so a single stray character accepted outside
  // the table shows here.
  int digits = 0;
  for (int c = 0; c < 256; ++c) digits += hexDigitValue(static_cast<unsigned char>(c)) >= 0;
  EXPECT_EQ(digits, 22);
}

TEST(ParseHexAddress, Values) {
  const struct {
    const char* text;
    uint32_t value;
  } cases[] = {
      {"0x1000", 0x1000},         {"0X1a2B", 0x1A2B},         {"0x0", 0}, {"0x", 0},
      {"0x00001000", 0x1000},     {"0x000000001000", 0x1000},  // leading zeros are not significant
      {"0xFFFFFFFE", 0xFFFFFFFE}, {"0x08000000", 0x08000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseHexAddress(c.text), std::optional<uint32_t>(c.value));
  }
}

TEST(ParseHexAddress, Refuses) {
  // 0xFFFFFFFF fits 32 bits yet is refused, which leaves 0xFFFFFFFE, tested above, as the largest
  // address accepted.
  const char* cases[] = {
      "1000",         "x1000", "00x1000", "",      "0",          "0x12G4",
      "0x10 ",        " 0x10", "-0x10",   "+0x10", "0xFFFFFFFF", "0xffffffff",
      "0x100000000",  // nine significant digits are not cut to 32 bits
      "0x0123456789",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseHexAddress(text), std::nullopt);
  }
}

TEST(HexByteValueAt, EveryPairOfCharacters) {
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      const char pair[2] = {static_cast<char>(first), static_cast<char>(second)};
      const int high = hexDigitValue(static_cast<unsigned char>(first));
      const int low = hexDigitValue(static_cast<unsigned char>(second));
      // No exact error value is required, only one above 0xFF that cannot pass for a byte.
      if (high < 0 || low < 0) {
        ASSERT_GT(hexByteValueAt(pair), 0xFFu) << first << " " << second;
      } else {
        ASSERT_EQ(hexByteValueAt(pair), static_cast<unsigned>(high * 16 + low));
      }
    }
  }
}

TEST(WriteHexUpper, FixedWidth) {
  // The template argument counts bytes: 4 fills eight characters, and the ninth stays zero to end
  // the string for EXPECT_STREQ.
  char buffer[9] = {};
  writeHexUpper<4>(buffer, 0xABCDEF12);
  EXPECT_STREQ(buffer, "ABCDEF12");
  char narrow[5] = {};
  writeHexUpper<2>(narrow, 0x12345);  // only the low bytes
  EXPECT_STREQ(narrow, "2345");
  for (unsigned byte = 0; byte < 256; ++byte) {
    char pair[3] = {};
    writeHexUpper<1>(pair, byte);
    EXPECT_EQ(hexByteValueAt(pair), byte);
  }
}

}  // namespace
}  // namespace tarnwick
