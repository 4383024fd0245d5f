// Hostile and broken input through the real executable. For each case: the
// exit status, the message, the input left as it was, and the output either
// complete or the earlier one as it was.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <optional>
#include <random>

#include "srec/pass.h"
#include "tests/cli_fixture.h"
#include "tests/pass_harness.h"
#include "tests/records.h"

namespace {

using namespace cli;
using namespace std::string_literals;

struct Expected {
  int status;
  std::string message;
  std::optional<std::string> output;  ///< with LF line ends; none: the earlier file stays
};

/// What the library's pass makes of `input`, worded by the front end's own
/// messages. Holds the executable to the libraries it is built from.
Expected fromLibrary(const std::string& input, uint32_t target) {
  const tarnwick::Relocated r = tarnwick::relocateText(input, target);
  if (r.result.status == tarnwick::PassStatus::ok) return {0, r.console, r.output};
  EXPECT_TRUE(r.result.status != tarnwick::PassStatus::readError &&
              r.result.status != tarnwick::PassStatus::writeError)
      << "no read or write errors in memory";
  const std::string failure = tarnwick::captureConsole([&](std::FILE* console) {
    tarnwick::printPassFailure(console, r.result, "in.s19", "out.s19");
  });
  return {1, r.console + failure, std::nullopt};
}

class Catalogue : public Cli {
 protected:
  /// Runs the tool on `input` and checks the outcome.
  void expect(const std::string& input, const char* target, const Expected& expected) {
    writeFile(at("in.s19"), input);
    writeFile(at("out.s19"), "old contents\n");
    const ToolRun r = run({"in.s19", "out.s19", target});
    EXPECT_EQ(r.status, expected.status);
    EXPECT_EQ(r.out, expected.message) << "standard error: " << r.err;
    EXPECT_TRUE(readFile(at("in.s19")) == input) << "input changed";
    if (expected.output) {
      EXPECT_TRUE(readFile(at("out.s19")) == lines(*expected.output)) << "output differs";
    } else {
      EXPECT_EQ(readFile(at("out.s19")), "old contents\n");
      EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
  }
};

Expected ok(std::string output, std::string message = "") { return {0, message, output}; }
Expected failed(tarnwick::PassStatus status, int line = 0) {
  tarnwick::PassResult failed;
  failed.status = status;
  failed.line = static_cast<uint64_t>(line);
  return {1, tarnwick::captureConsole([&](std::FILE* console) {
            tarnwick::printPassFailure(console, failed, "in.s19", "out.s19");
          }),
          std::nullopt};
}
Expected malformedAt(int line) { return failed(tarnwick::PassStatus::malformedRecord, line); }

// No record is longer than 514 characters: a longer token of a type that
// is written or checked is refused, as is one of hex digits behind a type
// that is no digit; any other is dropped, in constant memory.
TEST_F(Catalogue, TokensOfSixteenMegabytes) {
  const std::string long16(16 << 20, 'A');
  const struct {
    const char* name;
    std::string input;
    Expected expected;
  } cases[] = {
      {"data record", "S0030000FC\nS1070000" + long16 + "EE", malformedAt(2)},
      {"header", "S0" + long16 + "\nS9030000FC", malformedAt(1)},
      {"count record", "S5" + long16 + " S0030000FC", malformedAt(1)},
      {"broken type", "SX" + long16 + " S0030000FC", malformedAt(1)},
      {"dropped", "S4" + long16 + " S0030000FC", ok("S0030000FC\n")},
      {"dropped for the word at its end", "SX" + long16 + "Z S0030000FC", ok("S0030000FC\n")},
      {"no record at all", std::string(16 << 20, 'z'), failed(tarnwick::PassStatus::noRecords)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect(c.input, "0x1000", c.expected);
  }
}

TEST_F(Catalogue, MegabytesOfRandomBytes) {
  std::mt19937 random(20261215);
  for (const bool withDataTypes : {true, false}) {
    SCOPED_TRACE(withDataTypes ? "any bytes" : "no 1, 2 or 3, so no data records");
    std::string input(3 << 20, '\0');
    for (char& c : input) {
      do {
        c = static_cast<char>(random() & 0xFF);
      } while (!withDataTypes && c >= '1' && c <= '3');
    }
    expect(input, "0x1000", fromLibrary(input, 0x1000));
  }
}

TEST_F(Catalogue, NulAndHighBytesInsideRecords) {
  const struct {
    const char* name;
    std::string input;
    Expected expected;
  } cases[] = {
      {"in the data",
       "S1070000\0\x80\xff\x01"
       "EE"s,
       malformedAt(1)},
      {"in a header", "S0\0\xfe\n"s, malformedAt(1)},
      {"in the count", "S10\0\n"s + "0000010203EE", malformedAt(1)},
      {"in the address",
       "\nS107\x80"
       "000010203EE",
       malformedAt(2)},
      {"in the checksum", "S10700000102030\0"s, malformedAt(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect(c.input, "0x1000", c.expected);
  }
}

// The type is read from the second character alone. A digit decides what
// happens to the token; any other byte before hex digits makes it a record
// whose type was damaged, never one dropped without a word.
TEST_F(Catalogue, EveryByteAtTheTypePosition) {
  const std::string rest = "07000001020304EE";
  std::string input, output;
  for (char type = '0'; type <= '9'; ++type) {
    // Count records count the data records before them: S5 and S6 of
    // their own.
    if (type == '5') {
      input += "S5030003F9\n";
    } else if (type == '6') {
      input += "S604000003F8\n";
    } else {
      input += "S"s + type + rest + "\n";
    }
    if (type == '0' || type == '7' || type == '8' || type == '9') {
      output += "S"s + type + rest + "\n";
    }
    if (type == '1') output += "S107100001020304DE\n";
    if (type == '2') output += "S207001001020304DE\n";
    if (type == '3') output += "S307000011020304DE\n";
  }
  input += "S\x1A" + rest + "\n";
  expect(input, "0x1000",
         ok(output,
            "S-record has gaps: sAddr=0x1001, lastAddr=0x1000, lastLen=0x4\n"
            "S-record has gaps: sAddr=0x1102, lastAddr=0x1001, lastLen=0x3\n"));
  for (int b = 0; b < 256; ++b) {
    const char type = static_cast<char>(b);
    // Ctrl-Z ends the input, and white space splits the token.
    if ((type >= '0' && type <= '9') || type == 0x1A || type == ' ' ||
        (type >= '\t' && type <= '\r')) {
      continue;
    }
    // Under wine every run starts slowly: a sample of the bytes there.
    if (kWindowsTool && b % 17 != 0 && type != 'Q') continue;
    SCOPED_TRACE(b);
    expect("S0030000FC\nS"s + type + rest + "\n", "0x1000", malformedAt(2));
  }
}

// Every token of a data type shorter than a whole record is refused: at
// most a whole head, and no room for data and checksum.
TEST_F(Catalogue, DataTokensOfEveryShortLength) {
  for (char type : {'1', '2', '3'}) {
    const std::size_t head = 4 + 2 * static_cast<std::size_t>(type - '0' + 1);
    for (std::size_t length = 2; length <= head + 2; ++length) {
      SCOPED_TRACE(testing::Message() << "S" << type << ", " << length << " characters");
      // Count FF: room for any address.
      const std::string token = ("S"s + type + "FF" + std::string(length, '0')).substr(0, length);
      expect(token, "0x0", malformedAt(1));
    }
  }
}

TEST_F(Catalogue, OddButReadable) {
  const struct {
    const char* name;
    std::string input;
    Expected expected;
  } cases[] = {
      {"Ctrl-Z at the start", "\x1AS0030000FC\n", ok("")},
      {"Ctrl-Z in the middle", "S0030000FC\n\x1AS9030000FC\n", ok("S0030000FC\n")},
      {"Ctrl-Z at the end", "S107000001020304EE\x1A", ok("S107100001020304DE\n")},
      {"white space only", " \t\r\n\v\f\n", ok("")},
      {"empty", "", ok("")},
      {"count 03, no data", "S1030000FC", ok("S1031000EC\n")},
      {"count FF", records::record('1', 0, records::bytes(252)),
       ok(records::record('1', 0x1000, records::bytes(252)) + "\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect(c.input, "0x1000", c.expected);
  }
}

TEST_F(Catalogue, FoldersAndDevices) {
  ASSERT_EQ(mkdir(at("folder").c_str(), 0700), 0);
  writeFile(at("in.s19"), "S107000001020304EE\n");

  // Refused before the output is opened: an existing output stays as it was.
  writeFile(at("out.s19"), "an earlier result\n");
  ToolRun r = run({"folder", "out.s19"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nCan't open the source file: folder.\n");
  EXPECT_EQ(readFile(at("out.s19")), "an earlier result\n");
  ASSERT_EQ(unlink(at("out.s19").c_str()), 0);

  r = run({"in.s19", "folder"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Can't open the output file: folder.\n");

  if (kWindowsTool) return;  // the devices below are not Windows paths
  // A full disk: as root a private node of the same device, so that nothing
  // of the machine is touched; /dev/full otherwise.
  std::string full = "/dev/full";
  if (geteuid() == 0 && mknod(at("full").c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0) {
    full = at("full");
  }
  r = run({"in.s19", full});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Can't write the output file: " + full + ".\n");
  struct stat s;
  ASSERT_EQ(stat(full.c_str(), &s), 0);
  EXPECT_TRUE(S_ISCHR(s.st_mode)) << "the device was removed";
  EXPECT_EQ(readFile(at("in.s19")), "S107000001020304EE\n");

  r = run({"in.s19", "/dev/null"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(exists("/dev/null"));
}

}  // namespace
