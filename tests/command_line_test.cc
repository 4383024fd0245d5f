// What the command line asks for, before anything is opened.
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "hex/hex.h"

namespace tarnwick {
namespace {

// Feeds argument lists to parseCommandLine and compares the Command it returns with a table of
// expected results; nothing here opens a file. The first test varies the number of arguments and
// the form of the address, the second the options and where they stand. Both put a program name in
// front of the row's arguments, as main would receive them, and trace the row so that a failure
// can be told from its neighbours. Names and addresses are compared only for rows that expect a
// relocation, since other outcomes leave them without use.
TEST(ParseCommandLine, ArgumentCountsAndTheAddress) {
  const struct {
    std::vector<const char*> args;  // after the program's name
    Action action;
    // Zero is what a run without an address gets, while nullopt marks an address that was given
    // but refused: "0x08000000" is taken, "1000" without its prefix is not. Rows with another
    // action carry a 0 that is not compared.
    std::optional<uint32_t> targetAddr;
    // Passed on as the third argument: the same "/?" is a usage error with false and a request for
    // help with true.
    bool slashHelp = false;
  } cases[] = {
      {{}, Action::help, 0},
      {{"in.s19"}, Action::usageError, 0},
      // Options only alone; anything else alone stays a usage error.
      {{"--help"}, Action::helpOption, 0},
      {{"-h"}, Action::helpOption, 0},
      {{"--version"}, Action::version, 0},
      {{"-V"}, Action::version, 0},
      {{"/?"}, Action::usageError, 0},
      {{"/?"}, Action::helpOption, 0, true},
      {{"--HELP"}, Action::usageError, 0},
      {{"-v"}, Action::usageError, 0},
      {{"--version=2"}, Action::usageError, 0},
      {{"in.s19", "out.s19"}, Action::relocate, 0},
      {{"in.s19", "out.s19", "0x08000000"}, Action::relocate, 0x08000000},
      {{"in.s19", "out.s19", "0X1a2B"}, Action::relocate, 0x1A2B},
      // A refused address is still a run: it is reported once the files are open.
      {{"in.s19", "out.s19", "1000"}, Action::relocate, std::nullopt},
      {{"in.s19", "out.s19", "0xFFFFFFFF"}, Action::relocate, std::nullopt},
      {{"in.s19", "out.s19", ""}, Action::relocate, std::nullopt},
      {{"in.s19", "out.s19", "0x10", "extra"}, Action::usageError, 0},
      {{"in.s19", "out.s19", "0x10", "extra", "more"}, Action::usageError, 0},
      // Beside names, --help and --version are no longer alone.
      {{"--help", "-h"}, Action::usageError, 0},
      {{"--version", "out.s19", "0x10"}, Action::usageError, 0},
  };
  for (const auto& c : cases) {
    // The row's arguments start at argv[1], so an empty row gives a count of 1. No null pointer
    // follows the last one, so the parser has to stop at the count.
    std::vector<const char*> argv{"tarnwick"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(testing::Message()
                 << c.args.size() << " arguments" << (c.args.empty() ? "" : ", first ")
                 << (c.args.empty() ? "" : c.args[0]));
    const Command command =
        parseCommandLine(static_cast<int>(argv.size()), argv.data(), c.slashHelp);
    EXPECT_EQ(command.action, c.action);
    if (c.action != Action::relocate) {
      EXPECT_EQ(command.inputName, nullptr);
      continue;
    }
    // These rows hold no options, so the names stay at positions 1 and 2.
    EXPECT_STREQ(command.inputName, argv[1]);
    EXPECT_STREQ(command.outputName, argv[2]);
    EXPECT_EQ(command.targetAddr, c.targetAddr);
  }
}

// Options before, between and after the names, in both spellings; the last
// of one name wins; "--" ends them and "-" is a name; every bad value and
// unknown option is named.
TEST(ParseCommandLine, Options) {
  // The defaults describe a plain "in out" run, so each expectation below sets only what its
  // arguments change.
  struct Expected {
    Action action = Action::relocate;
    const char* input = "in";
    const char* output = "out";
    std::optional<uint32_t> target = 0;
    bool moveStart = false;
    // Zero stands for no --min-type. Otherwise it is the number of address bytes in that record
    // type, one more than its digit: S1 gives 2, S2 gives 3, S3 gives 4.
    int minWidth = 0;
    // Empty when no offset was given, which differs from the 0 that "-0x0" yields. The signed
    // 64-bit type has room for both directions, yet 0x100000000 must still be refused as a value.
    std::optional<int64_t> offset;
    std::optional<LineEnd> lineEnd;
    // Null here and in badArgument means that the field is not compared, not that the parser must
    // leave it null.
    const char* badOption = nullptr;
    const char* badArgument = nullptr;
  };
  // Hands its argument back unchanged, so that a row with plain defaults reads like the rows that
  // call usage, unknown or bad.
  const auto run = [](Expected e) { return e; };
  const auto usage = [] {
    Expected e;
    e.action = Action::usageError;
    return e;
  };
  // The argument is expected whole, with any value still attached: "--bogus=1", not "--bogus".
  const auto unknown = [](const char* argument) {
    Expected e;
    e.action = Action::unknownOption;
    e.badArgument = argument;
    return e;
  };
  // The option is named without its value. A missing value is reported as an empty string, so
  // "--min-type" at the end and "--min-type=" expect the same; a value on the flag --move-start is
  // refused this way too.
  const auto bad = [](const char* option, const char* value) {
    Expected e;
    e.action = Action::badOptionValue;
    e.badOption = option;
    e.badArgument = value;
    return e;
  };
  Expected moved;
  moved.moveStart = true;
  Expected s3;
  s3.minWidth = 4;
  Expected s1;
  // The row gives S2 first and S1 last, so 3 here would mean that the first one, or the wider one,
  // had won.
  s1.minWidth = 2;
  Expected s2AndStart;
  s2AndStart.minWidth = 3;
  s2AndStart.moveStart = true;
  s2AndStart.target = 0x100;
  Expected up;
  up.offset = 0x4000;
  Expected down;
  down.offset = -0x4000;
  Expected zero;
  zero.offset = 0;
  Expected crlf;
  crlf.lineEnd = LineEnd::crlf;
  Expected lf;
  lf.lineEnd = LineEnd::lf;
  Expected dashes;
  dashes.input = "-";
  dashes.output = "-";
  // After "--" even the spellings of the help option are taken as file names.
  Expected dashNames;
  dashNames.input = "--help";
  dashNames.output = "-h";
  const struct {
    std::vector<const char*> args;
    Expected expected;
  } cases[] = {
      {{"--move-start", "in", "out"}, moved},
      {{"in", "--move-start", "out"}, moved},
      {{"in", "out", "--move-start"}, moved},
      {{"--min-type=S3", "in", "out"}, s3},
      {{"--min-type", "s3", "in", "out"}, s3},
      {{"--min-type=S2", "in", "out", "--min-type=S1"}, s1},
      {{"in", "out", "0x100", "--min-type=S2", "--move-start"}, s2AndStart},
      {{"--offset=+0x4000", "in", "out"}, up},
      {{"--offset=0x4000", "in", "out"}, up},
      {{"--offset", "-0x4000", "in", "out"}, down},
      {{"--offset=-0x0", "in", "out"}, zero},
      {{"--line-end=crlf", "in", "out"}, crlf},
      {{"--line-end", "crlf", "in", "out", "--line-end=lf"}, lf},
      {{"-", "-"}, dashes},
      {{"--", "--help", "-h"}, dashNames},
      {{"in", "out", "--"}, run(Expected{})},
      {{"--offset=0x10", "in", "out", "0x10"}, usage()},
      {{"--move-start", "in"}, usage()},
      {{"in", "out", "0x10", "x"}, usage()},
      {{"--bogus", "in", "out"}, unknown("--bogus")},
      {{"in", "out", "--bogus=1"}, unknown("--bogus=1")},
      {{"in", "out", "-x"}, unknown("-x")},
      {{"--Move-Start", "in", "out"}, unknown("--Move-Start")},
      {{"--min-type=S4", "in", "out"}, bad("--min-type", "S4")},
      {{"--min-type=", "in", "out"}, bad("--min-type", "")},
      {{"--min-type=S33", "in", "out"}, bad("--min-type", "S33")},
      {{"in", "out", "--min-type"}, bad("--min-type", "")},
      {{"--offset=4000", "in", "out"}, bad("--offset", "4000")},
      {{"--offset=+-0x1", "in", "out"}, bad("--offset", "+-0x1")},
      {{"--offset=0x100000000", "in", "out"}, bad("--offset", "0x100000000")},
      {{"--line-end=CR", "in", "out"}, bad("--line-end", "CR")},
      {{"--move-start=yes", "in", "out"}, bad("--move-start", "yes")},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv{"tarnwick"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const char* a : c.args) shown += std::string(a) + " ";
    SCOPED_TRACE(shown);
    const Command command = parseCommandLine(static_cast<int>(argv.size()), argv.data());
    const Expected& e = c.expected;
    EXPECT_EQ(command.action, e.action);
    // The target is compared in the offset rows too: it stays 0 there, not nullopt, while the
    // offset is kept apart from it.
    if (e.action == Action::relocate) {
      EXPECT_STREQ(command.inputName, e.input);
      EXPECT_STREQ(command.outputName, e.output);
      EXPECT_EQ(command.targetAddr, e.target);
      EXPECT_EQ(command.moveStart, e.moveStart);
      EXPECT_EQ(command.minWidth, e.minWidth);
      EXPECT_EQ(command.offset, e.offset);
      EXPECT_EQ(command.lineEnd, e.lineEnd);
    }
    // Usage errors set neither text, so for them the action alone is checked; an unknown option
    // sets only this one.
    if (e.badArgument != nullptr) {
      EXPECT_STREQ(command.badArgument, e.badArgument);
    }
    if (e.badOption != nullptr) {
      EXPECT_STREQ(command.badOption, e.badOption);
    }
  }
}

}  // namespace
}  // namespace tarnwick
