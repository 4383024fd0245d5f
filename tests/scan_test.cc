// The scans: what they find, and every variant built here held to the byte
// loop on the same spans, so that the variants other machines run are
// tested on this one too.
#include "srec/scan.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace tarnwick {
namespace {

using namespace std::string_literals;

/// `text` alone in a heap block of its own size, so that a sanitizer sees
/// any read outside it.
struct Span {
  explicit Span(const std::string& text) : size(text.size()), bytes(new char[text.size() + 1]) {
    text.copy(bytes.get(), size);
  }
  std::size_t size;
  std::unique_ptr<char[]> bytes;
};

template <typename Variant>
std::size_t tokenLength(const std::string& text) {
  const Span span(text);
  return Variant::tokenLength(span.bytes.get(), span.bytes.get() + span.size);
}

template <typename Variant>
unsigned hexSum(const std::string& text) {
  const Span span(text);
  return Variant::hexSum(span.bytes.get(), span.size);
}

/// copyHexSum()'s answer, which must be hexSum()'s, with the copy checked:
/// into a block of the span's own size, so that a sanitizer sees a write
/// outside it.
template <typename Variant>
unsigned copyHexSum(const std::string& text) {
  const Span from(text);
  const Span to(std::string(text.size(), '\xEE'));
  const unsigned sum = Variant::copyHexSum(to.bytes.get(), from.bytes.get(), from.size);
  EXPECT_EQ(std::string(to.bytes.get(), to.size), text) << "copied wrongly";
  return sum;
}

/// hexSum()'s answer as a table names it: the byte, or "bad".
std::string sumOf(unsigned sum) { return sum > 0xFF ? "bad" : std::to_string(sum); }

// What the scans find, in the byte loop that the others are held to.
TEST(Scan, FindsTokenEndsAndHexSums) {
  const struct {
    std::string text;
    std::size_t length;
  } ends[] = {
      {"", 0},
      {"S1", 2},
      {"S1 x", 2},
      {"S1\tx", 2},
      {"S1\nx", 2},
      {"S1\r\n", 2},
      {"S1\v", 2},
      {"S1\f", 2},
      {"S1\x1A", 2},
      {"\x1A", 0},
      {" ", 0},
      {"S1\x01\x19\x1B\x1F\x7F", 7},
      {"\0\x80\xff"s, 3},
      {"S1!", 3},
  };
  for (const auto& c : ends) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(tokenLength<scan::Bytes>(c.text), c.length);
  }
  const struct {
    std::string text;
    std::string sum;
  } sums[] = {
      {"", "0"},
      {"00", "0"},
      {"0102", "3"},
      {"FF", "255"},
      {"fF01", "0"},
      {"aBcDeF", "103"},
      {"09", "9"},
      {"90", "144"},
      {"/0", "bad"},
      {":0", "bad"},
      {"@0", "bad"},
      {"G0", "bad"},
      {"`0", "bad"},
      {"g0", "bad"},
      {"0 ", "bad"},
      {"0\x1A", "bad"},
      {"\xC1"
       "0",
       "bad"},
      {"\xE1"
       "0",
       "bad"},
      {"\0"
       "0"s,
       "bad"},
  };
  for (const auto& c : sums) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(sumOf(hexSum<scan::Bytes>(c.text)), c.sum);
  }
}

template <typename Variant>
class ScanVariant : public testing::Test {};

using Variants = testing::Types<scan::Words
#if defined(__SSE2__)
                                ,
                                scan::Sse2
#endif
                                >;
TYPED_TEST_SUITE(ScanVariant, Variants);

/// Every byte value that could matter: each one that ends a token, every
/// other low one, the edges of the digit and letter ranges, high bytes.
const std::string kAwkward = " \t\n\v\f\r\x1A\x01\x1F\x21/09:@AFG`afg\x7F\x80\xA0\xC1\xE1\xFF\0"s;

// Each awkward byte at each place of spans of every length up to a few wide
// loads, the rest hex digits: where a record ends at a block edge, a
// Ctrl-Z or CR LF sits in the last load, a low byte that ends nothing
// comes before one that does.
TYPED_TEST(ScanVariant, AgreesWithTheByteLoopAtEveryPosition) {
  for (std::size_t size = 0; size <= 80; ++size) {
    std::string digits;
    for (std::size_t i = 0; i < size; ++i) digits += "0123456789ABCDEFabcdef"[i % 22];
    EXPECT_EQ(tokenLength<TypeParam>(digits), size);
    if (size % 2 == 0) {
      EXPECT_EQ(sumOf(hexSum<TypeParam>(digits)), sumOf(hexSum<scan::Bytes>(digits)));
    }
    for (std::size_t at = 0; at < size; ++at) {
      for (const char c : kAwkward) {
        std::string text = digits;
        text[at] = c;
        SCOPED_TRACE(testing::Message() << "size " << size << ", byte " << int(c) << " at " << at);
        ASSERT_EQ(tokenLength<TypeParam>(text), tokenLength<scan::Bytes>(text));
        if (size % 2 == 0) {
          ASSERT_EQ(sumOf(hexSum<TypeParam>(text)), sumOf(hexSum<scan::Bytes>(text)));
          ASSERT_EQ(sumOf(copyHexSum<TypeParam>(text)), sumOf(hexSum<scan::Bytes>(text)));
        }
      }
    }
  }
  // CR LF and a token after it, the line end in each place.
  for (std::size_t at = 0; at <= 64; ++at) {
    const std::string text = std::string(at, 'F') + "\r\nS1" + std::string(64 - at, '0');
    EXPECT_EQ(tokenLength<TypeParam>(text), at);
  }
}

// The helpers that write a moved record's address and checksum: every byte
// value in every place, and random values, against the byte loop's (which
// hex_test.cc holds to the text), with the byte sum added up a byte at a
// time.
TYPED_TEST(ScanVariant, WritesAddressesAndSumsTheirBytesAsTheByteLoopDoes) {
  std::vector<uint32_t> values = {0, 0xFFFFFFFF, 0x08000000, 0x00FFFFFF, 0x80808080, 0x0A0B0C0D};
  for (int place = 0; place < 32; place += 8) {
    for (uint32_t byte = 0; byte < 256; ++byte) values.push_back(byte << place);
  }
  std::minstd_rand random(20261218);
  for (int i = 0; i < 20000; ++i)
    values.push_back(static_cast<uint32_t>(random() ^ (random() << 16)));
  for (const uint32_t value : values) {
    SCOPED_TRACE(testing::Message() << "0x" << std::hex << value);
    ASSERT_EQ(TypeParam::byteSum(value),
              ((value & 0xFF) + (value >> 8 & 0xFF) + (value >> 16 & 0xFF) + (value >> 24)) & 0xFF);
    const auto sameDigits = [value](auto bytes) {
      constexpr int N = decltype(bytes)::value;
      char wide[9] = {}, model[9] = {};
      TypeParam::template writeHex<N>(wide, value);
      scan::Bytes::writeHex<N>(model, value);
      return std::string(wide) == model;
    };
    ASSERT_TRUE(sameDigits(std::integral_constant<int, 1>{}));
    ASSERT_TRUE(sameDigits(std::integral_constant<int, 2>{}));
    ASSERT_TRUE(sameDigits(std::integral_constant<int, 3>{}));
    ASSERT_TRUE(sameDigits(std::integral_constant<int, 4>{}));
  }
}

// Random spans of any length, mostly hex digits, with sums long enough to
// carry in a narrow running total.
TYPED_TEST(ScanVariant, AgreesWithTheByteLoopOnRandomSpans) {
  std::minstd_rand random(20261217);
  const std::string hex = "0123456789abcdefABCDEF";
  for (int round = 0; round < 20000; ++round) {
    const std::size_t size = random() % 2 == 0 ? random() % 96 : random() % 6000;
    const auto odds = random() % 4 == 0 ? 0 : 1 + random() % 2000;  // 0: never another byte
    std::string text(size, '0');
    for (char& c : text) {
      if (odds != 0 && random() % odds == 0) {
        c = static_cast<char>(random() % 256);
      } else {
        c = hex[random() % hex.size()];
      }
    }
    SCOPED_TRACE(testing::Message() << "round " << round << ", size " << size);
    ASSERT_EQ(tokenLength<TypeParam>(text), tokenLength<scan::Bytes>(text));
    const std::string even = text.substr(0, size & ~std::size_t{1});
    ASSERT_EQ(sumOf(hexSum<TypeParam>(even)), sumOf(hexSum<scan::Bytes>(even)));
    ASSERT_EQ(sumOf(copyHexSum<TypeParam>(even)), sumOf(hexSum<scan::Bytes>(even)));
  }
}

}  // namespace
}  // namespace tarnwick
