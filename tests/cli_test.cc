// The command line through the real executable: messages, files and exit
// status.
#include "tests/cli_fixture.h"
#include "tests/records.h"

namespace {

using namespace cli;
using records::bytes;
using records::record;

// The whole output of a run without arguments, and the first part of what --help prints. Tests
// compare it byte for byte, so the tab, the indents and the closing empty line count as much as
// the words.
const char* const kHelp =
    "Quorlane \t V2.00 19Nov2001\n"
    "Copyright (c) 2026 The tarnwick authors\n\n"
    "tarnwick 'Quorlane' moves code at first address\n"
    "found in S-Record file to given address on command line. tarnwick\n"
    "quits at first line of input file in which the address doesn't\n"
    "follow in sequence to that of the previous line.\n"
    "It works for all types of S-Records.\n\n"
    "Usage: tarnwick inputFilename outputFilename [address]\n\n"
    "  where\n\n"
    "      inputFilename = S-Record containing original code\n"
    "     outputFilename = S-Record to contain relocated code\n"
    "            address = \"0x????\" 8, 16, or 32 bit hex address of\n"
    "                      relocated code (default = 0)\n\n";

// What --help adds after it; its last line points at the manual where the
// tool runs.
const std::string kHelpNote =
    "Notes:\n"
    "  A data record that does not start where the one before it ended is only\n"
    "  warned about (\"S-record has gaps\"); the run goes on and the output is\n"
    "  complete.\n"
    "  So is the first data record that lands below the target address.\n"
    "  S4, S5 and S6 records and stray tokens are dropped; a token of hex\n"
    "  digits with no digit for its type is a broken record.\n"
    "  A record whose new address outgrows its type is widened to S2 or S3,\n"
    "  and written as two where it would need a count above 0xFF.\n"
    "  Every record written is checked first (its length against its count,\n"
    "  its hex digits, its checksum), and a file with no record fails. So is\n"
    "  every S5 and S6, and its count against the data records before it.\n"
    "  No data record may move below address 0 or past 0xFFFFFFFF.\n"
    "  Options, alone: --help (-h) shows this text, --version (-V) the version.\n"
    "  Options of a run, before, between or after the names, as --name=value\n"
    "  or --name value (-- ends them; - names standard input or output):\n"
    "    --move-start: the start address of S7/S8/S9 moves with the data\n"
    "    --min-type=S1|S2|S3: every data record written at least this wide\n"
    "    --offset=[+|-]0xHEX: every data record moved by this, not the address\n"
    "    --line-end=lf|crlf: each line ended so, not as the platform ends it\n"
    "  Exit status: 0 done, 1 a file, the address or a record failed (the\n"
    "  message says which), 2 the wrong arguments.\n" +
    std::string(kWindowsTool ? "  See tarnwick-manual.txt beside tarnwick.exe for the rest.\n"
                             : "  See man tarnwick for the rest.\n");

// Goes with exit status 2. It answers a wrong number of names, and also an --offset given together
// with an address, since each of them sets how far the data move.
const char* const kUsage =
    "Wrong number of input arguments!\n"
    "Usage: tarnwick [s-record file] [version string] [output s-record file]\n";

// The first two data records join up (0x0000 and 4 bytes, then 0x0004), but the third starts at
// 0x0010 where 0x0008 was due, so a run of this input warns of one gap. The S5 record says 3,
// which matches the data records before it; another number there would fail the run.
const char* const kExample =
    "S0030000FC\nS107000001020304EE\nS107000405060708DA\nS1050010A0B09A\nS5030003F9\n"
    "S9030000FC\n";
// kExample moved to 0x1000. The first data record sat at 0, so each data address grows by 0x1000
// and each data checksum drops by 0x10 (EE becomes DE). The S5 record is dropped, and S9 keeps its
// address because --move-start is not given.
const char* const kExampleAt1000 =
    "S0030000FC\nS107100001020304DE\nS107100405060708CA\nS1051010A0B08A\nS9030000FC\n";
// The addresses are those after the move: 0x1004 + 0x4 is 0x1008, not the 0x1010 that follows.
const char* const kExampleGap = "S-record has gaps: sAddr=0x1010, lastAddr=0x1004, lastLen=0x4\n";

TEST_F(Cli, HelpWithoutArgumentsTouchesNoFile) {
  const ToolRun r = run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kHelp);
  EXPECT_TRUE(workFolderIsEmpty());
}

TEST_F(Cli, HelpAndVersionOptions) {
  const std::string version = std::string("tarnwick ") + TARNWICK_PROJECT_VERSION +
                              "\nCopyright (c) 2026 The tarnwick authors\n";
  const struct {
    const char* option;
    std::string out;
  } cases[] = {
      {"--help", std::string(kHelp) + kHelpNote},
      {"-h", std::string(kHelp) + kHelpNote},
      {"--version", version},
      {"-V", version},
      // Windows' own way to ask for help; a usage error elsewhere.
      {"/?", kWindowsTool ? std::string(kHelp) + kHelpNote : std::string(kUsage)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    const ToolRun r = run({c.option});
    // The expected status follows from the expected text: the usage text means 2, help and version
    // mean 0. Only the "/?" row outside Windows expects the usage text.
    EXPECT_EQ(r.status, c.out == kUsage ? 2 : 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(workFolderIsEmpty());
  }
  // A file may still be called --help: after "--", or as ./--help.
  writeFile(at("--help"), kExample);
  for (const char* name : {"--", "./--help"}) {
    SCOPED_TRACE(name);
    std::vector<std::string> args{name, "out.s19", "0x1000"};
    // "--" must come before the name it protects: the arguments become --, --help, out.s19,
    // 0x1000. With ./--help the path itself keeps the name from looking like an option.
    if (std::string(name) == "--") args.insert(args.begin() + 1, "--help");
    const ToolRun r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(at("out.s19")), lines(kExampleAt1000));
  }
}

// "-" names standard input and output: the same bytes as files give, and
// the messages on standard error while standard output carries the data.
TEST_F(Cli, DashIsStandardInputAndOutput) {
  // The first record ends at 0x0004 and the second starts at 0x0010, so each run has both data to
  // write and a message to give. That lets the test see which stream carries which.
  const std::string gapped = "S107000001020304EE\nS1050010A0B09A\n";
  const std::string moved = lines("S107100001020304DE\nS1051010A0B08A\n");
  const std::string gap = "S-record has gaps: sAddr=0x1010, lastAddr=0x1000, lastLen=0x4\n";
  writeFile(at("in.s19"), gapped);
  // One call serves the three cases that read "-"; each of them expects the whole of in.s19 again.
  feedStandardInput(at("in.s19"));
  const std::string data = root_ + "/data";
  const struct {
    std::vector<std::string> args;
    bool toStandardOutput;
  } cases[] = {
      {{"-", "-", "0x1000"}, true},
      {{"in.s19", "-", "0x1000"}, true},
      {{"-", "out.s19", "0x1000"}, false},
      {{"--", "-", "out.s19", "0x1000"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    // Two cases write out.s19. Without this the second could pass on the file the first one left.
    std::remove(at("out.s19").c_str());
    const ToolRun r = runWith(c.args, data);
    EXPECT_EQ(r.status, 0);
    if (c.toStandardOutput) {
      EXPECT_EQ(readFile(data), moved);
      EXPECT_EQ(r.err, gap);
      // A tool that took "-" for a plain name would leave a file called that in the work folder.
      EXPECT_FALSE(std::filesystem::exists(at("-")));
    } else {
      EXPECT_EQ(readFile(at("out.s19")), moved);
      EXPECT_EQ(r.out, gap);
    }
  }
  // A file named - is ./-.
  writeFile(at("-"), gapped);
  const ToolRun r = run({"./-", "./-.out", "0x1000"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(at("-.out")), moved);
}

// --line-end gives the same bytes wherever the tool runs.
TEST_F(Cli, LineEndOptionGivesTheSameBytesEverywhere) {
  writeFile(at("in.s19"), kExample);
  // Both spellings of an option are covered: --name=value in the first two rows, and name and
  // value as separate arguments in the third.
  for (const auto& [option, end] : {std::pair<std::string, std::string>{"--line-end=lf", "\n"},
                                    {"--line-end=crlf", "\r\n"},
                                    {"--line-end", "\n"}}) {
    SCOPED_TRACE(option);
    std::vector<std::string> args{option, "in.s19", "out.s19", "0x1000"};
    // Puts the value right behind its option: --line-end, lf, in.s19, out.s19, 0x1000.
    if (option == "--line-end") args.insert(args.begin() + 1, "lf");
    const ToolRun r = run(args);
    EXPECT_EQ(r.status, 0);
    std::string expected = kExampleAt1000;
    // Steps past what was just put in, or the \n of a new \r\n would be found again without end.
    // For crlf the first \n, at 10, becomes \r\n at 10 and 11, and the search goes on from 12.
    // Within this loop `at` is a position and hides the fixture's at(), which is back in scope for
    // the check below.
    for (std::size_t at = 0; (at = expected.find('\n', at)) != std::string::npos;
         at += end.size()) {
      expected.replace(at, 1, end);
    }
    EXPECT_EQ(readFile(at("out.s19")), expected);
  }
}

// An unknown option or a bad value: named, exit 2, and no file touched.
TEST_F(Cli, BadOptionsAreNamedAndTouchNothing) {
  writeFile(at("in.s19"), kExample);
  writeFile(at("out.s19"), "old\n");
  // The options stand before and after the names, as a run accepts them in either place. The
  // escape byte in the --line-end value must come back as the four printable characters \x1B, so
  // that a message cannot send control codes to the terminal. The last row has a good offset, but
  // an address as well, which is a usage error and not a bad value.
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--force", "in.s19", "out.s19"}, "Unknown option: --force.\n"},
      {{"in.s19", "out.s19", "-x"}, "Unknown option: -x.\n"},
      {{"--min-type=S4", "in.s19", "out.s19"}, "Bad value for option --min-type: S4.\n"},
      {{"in.s19", "out.s19", "--offset", "0x10g"}, "Bad value for option --offset: 0x10g.\n"},
      {{"--line-end=\x1b[2J", "in.s19", "out.s19"}, "Bad value for option --line-end: \\x1B[2J.\n"},
      {{"--offset=+0x10", "in.s19", "out.s19", "0x10"}, kUsage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    const ToolRun r = run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(readFile(at("out.s19")), "old\n");
    EXPECT_EQ(readFile(at("in.s19")), kExample);
  }
}

TEST_F(Cli, WrongArgumentCountIsAUsageError) {
  writeFile(at("in.s19"), kExample);
  // One, four and five names are refused; two and three are a normal run, and none prints the
  // help. The first element spells out its type because the loop cannot deduce one from bare
  // nested braces.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"in.s19"},
                                               {"in.s19", "out.s19", "0x10", "extra"},
                                               {"in.s19", "out.s19", "0x10", "extra", "more"}}) {
    SCOPED_TRACE(args.size());
    const ToolRun r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_FALSE(exists(at("out.s19")));
  }
}

// A gap is a warning and no failure: the status is 0, the record after the gap is still written,
// and the input is not changed.
TEST_F(Cli, RelocatesAndWarnsOnGaps) {
  writeFile(at("in.s19"), kExample);
  const ToolRun r = run({"in.s19", "out.s19", "0x1000"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kExampleGap);
  EXPECT_EQ(readFile(at("out.s19")), lines(kExampleAt1000));
  EXPECT_EQ(readFile(at("in.s19")), kExample);
}

// An image with a block joined below it (cat app.s19 cal.s19), saved by an
// editor with a byte order mark: the header is kept, and the data that
// land below the target are named before their gap.
TEST_F(Cli, WarnsWhereDataLandBelowTheTarget) {
  // The first data record, not the header, sets the distance: 0x08004000 - 0x4000 is 0x08000000,
  // so the block at 0x3800 lands at 0x08003800, below the target. The new addresses need more than
  // 24 bits, which turns each S1 into an S3.
  const std::string app = record('1', 0x4000, bytes(16)) + "\n" + record('1', 0x4010, bytes(16));
  const std::string cal = record('1', 0x3800, bytes(8)) + "\n";
  writeFile(at("in.s19"), "\xEF\xBB\xBFS0030000FC\n" + app + "\n" + cal);
  const ToolRun r = run({"in.s19", "out.s19", "0x08004000"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(withoutCr(r.out),
            "S-record at line 4 lands below the target address: 0x8003800.\n"
            "S-record has gaps: sAddr=0x8003800, lastAddr=0x8004010, lastLen=0x10\n");
  EXPECT_EQ(readFile(at("out.s19")), lines("S0030000FC\n" + record('3', 0x08004000, bytes(16)) +
                                           "\n" + record('3', 0x08004010, bytes(16)) + "\n" +
                                           record('3', 0x08003800, bytes(8)) + "\n"));
}

TEST_F(Cli, AddressDefaultsToZero) {
  // The first data record is at 0x1000, so the default target moves the data down and each
  // checksum grows by 0x10 (9A becomes AA). Ctrl-Z ends the input: the S9 record behind it must
  // not appear in the output.
  writeFile(at("in.s19"), "S1051000A0B09A\r\nS1051002C0D058\r\n\x1AS9030000FC\r\n");
  const std::string expected = lines("S1050000A0B0AA\nS1050002C0D068\n");
  // The spellings of zero include a bare 0X without digits, and nine zeros: a ninth digit alone
  // does not make an address too long.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"in.s19", "out.s19"},
                                               {"in.s19", "out.s19", "0x0"},
                                               {"in.s19", "out.s19", "0X"},
                                               {"in.s19", "out.s19", "0x000000000"}}) {
    SCOPED_TRACE(args.size());
    const ToolRun r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readFile(at("out.s19")), expected);
  }
}

TEST_F(Cli, MissingInput) {
  const ToolRun r = run({"nope.s19", "out.s19", "0x10"});
  EXPECT_EQ(r.status, 1);
  // This message starts with an empty line, which is part of the bytes compared.
  EXPECT_EQ(r.out, "\nCan't open the source file: nope.s19.\n");
  EXPECT_FALSE(exists(at("out.s19")));
}

// Two ways an output cannot be opened: its folder does not exist, or the name is itself a folder.
// The missing folder must not be created on the way.
TEST_F(Cli, OutputThatCannotBeOpened) {
  writeFile(at("in.s19"), kExample);
  ASSERT_EQ(mkdir(at("folder").c_str(), 0700), 0);
  for (const char* output : {"missing/out.s19", "folder"}) {
    SCOPED_TRACE(output);
    const ToolRun r = run({"in.s19", output});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string("Can't open the output file: ") + output + ".\n");
  }
  EXPECT_FALSE(exists(at("missing")));
}

// The output is taken back like after any failure: the earlier file stays
// as it was, and no new one is made.
TEST_F(Cli, BadAddressLeavesTheOutputAsItWas) {
  writeFile(at("in.s19"), kExample);
  // In turn: no prefix, half a prefix, a character that is no hex digit, the highest 32 bit value,
  // nine digits that need more than 32 bits, and an empty argument. 0xFFFFFFFF is refused as an
  // address, while 0xFFFFFFFE is taken and fails later, when the data run past the top. The empty
  // argument counts as an address given, so the default of 0 does not apply.
  for (const char* address : {"1000", "x1000", "0x12G4", "0xFFFFFFFF", "0x123456789", ""}) {
    SCOPED_TRACE(address);
    writeFile(at("out.s19"), "old contents\n");
    ToolRun r = run({"in.s19", "out.s19", address});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Address should be in Hex format: 0x????\n");
    EXPECT_EQ(readFile(at("out.s19")), "old contents\n");
    // The same failure with no earlier file there: neither the new name nor a temporary file may
    // remain.
    r = run({"in.s19", "new.s19", address});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists(at("new.s19")));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

TEST_F(Cli, RefusesToWriteOverItsInput) {
  writeFile(at("in.s19"), kExample);
  ASSERT_EQ(link(at("in.s19").c_str(), at("hard.s19").c_str()), 0);
  ASSERT_EQ(symlink("in.s19", at("soft.s19").c_str()), 0);
  // Three of these names differ from the input's, so comparing names is not enough: the tool has
  // to see that they lead to one file. The message repeats the name as it was typed.
  for (const char* output : {"in.s19", "./in.s19", "hard.s19", "soft.s19"}) {
    SCOPED_TRACE(output);
    const ToolRun r = run({"in.s19", output, "0x1000"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string("Input and output are the same file: ") + output + ".\n");
    EXPECT_EQ(readFile(at("in.s19")), kExample);
  }
}

TEST_F(Cli, KnowsFilesPastTwoGibibytes) {
  // Sparse: 3 GiB that take no room. A 32-bit build without 64-bit file
  // offsets cannot look at it, misses that it is the input, and empties it.
  const off_t size = off_t{3} << 30;
  const int fd = open(at("big.s19").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  if (ftruncate(fd, size) != 0) GTEST_SKIP() << "no sparse files here";
  close(fd);
  const ToolRun r = run({"big.s19", "big.s19"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Input and output are the same file: big.s19.\n");
  struct stat s;
  ASSERT_EQ(stat(at("big.s19").c_str(), &s), 0);
  // An unchanged size shows that the file was not emptied when the run was refused.
  EXPECT_EQ(s.st_size, size);
}

TEST_F(Cli, FailuresDuringThePassLeaveTheOutputAsItWas) {
  // 46 characters without a line end: type at 0, count 15 at 2, address at 4 to 11, data at 12 to
  // 43, checksum at 44. The cases below cut and patch it by these positions, so another type or
  // length here would move their damage into a different field.
  const std::string good = record('3', 0x10, bytes(16));
  struct Case {
    std::string name;
    std::string input;
    const char* address;
    std::string message;
  };
  const auto malformedAt = [](int line) {
    return "Malformed S-record at line " + std::to_string(line) + ".\n";
  };
  const auto wrongAt = [](int line) {
    return "Wrong checksum in S-record at line " + std::to_string(line) + ".\n";
  };
  const std::string head = "S0030000FC\n";
  // Each input has one fault, and the message must be the whole output. The count of 2 has a
  // matching checksum, but is too small for two address bytes and the checksum itself. In the case
  // wholly past the top, 0x0008 moves by 0xFFFFFFF8 to 0x100000000, which would wrap to 0 in 32
  // bits. That record also leaves a gap, yet no gap is reported: the range check comes before the
  // warning.
  std::vector<Case> cases = {
      {"malformed record, after a warning",
       "S0030000FC\nS107000001020304EE\nS107000805060708D6\n\nS10700X001020304EE\n", "0x0",
       "S-record has gaps: sAddr=0x8, lastAddr=0x0, lastLen=0x4\n"
       "Malformed S-record at line 5.\n"},
      {"count too small for the address and checksum", "S0030000FC\n\nS1020000FD\n", "0x0",
       malformedAt(3)},
      {"data past 0xFFFFFFFF", "S0030000FC\nS107000001020304EE\n", "0xFFFFFFFE",
       "Relocated S-record at line 2 runs past address 0xFFFFFFFF.\n"},
      {"no hex digit in the count", head + "S3G5" + good.substr(4), "0x0", malformedAt(2)},
      {"no hex digit in the address", head + good.substr(0, 6) + "x" + good.substr(7), "0x0",
       malformedAt(2)},
      {"no hex digit in the data", head + good.substr(0, 20) + "ZZ" + good.substr(22), "0x0",
       malformedAt(2)},
      {"no hex digit in the checksum", head + good.substr(0, good.size() - 1) + "g", "0x0",
       malformedAt(2)},
      {"one character too many", head + good + "0\n", "0x0", malformedAt(2)},
      {"two records glued", head + good + good + "\n", "0x0", malformedAt(2)},
      {"a type that is no digit", head + "SQ" + good.substr(2) + "\n", "0x0", malformedAt(2)},
      {"a record lost from a file with its count",
       head + record('1', 0, bytes(16)) + "\nS5030002FA\nS9030000FC\n", "0x1000",
       "Count record at line 3 says 2 data records, but 1 came before it.\n"},
      {"data moved below 0",
       head + record('1', 0x8000, bytes(16)) + "\n" + record('1', 0x7000, bytes(16)) + "\n", "0x0",
       "Relocated S-record at line 3 runs below address 0.\n"},
      {"data moved wholly past the top", head + "S107000001020304EE\nS107000801020304E6\n",
       "0xFFFFFFF8", "Relocated S-record at line 3 runs past address 0xFFFFFFFF.\n"},
      {"lines ended by CR alone", "S0030000FC\r\rS10700X001020304EE\r", "0x0", malformedAt(3)},
      {"a byte order mark, CR LF", "\xEF\xBB\xBFS0030000FC\r\nSQ" + good.substr(2) + "\r\n", "0x0",
       malformedAt(2)},
  };
  // A wrong checksum in each type that is written.
  for (const char type : {'0', '1', '2', '3', '7', '8', '9'}) {
    // S0 to S3 get data; S7, S8 and S9 carry an address alone.
    std::string broken = record(type, 0x10, type <= '3' ? bytes(4) : "");
    // Swaps the last checksum digit for another one that is still hex, so the record is well
    // formed and fails on its sum, not as malformed.
    broken.back() = broken.back() == '0' ? '1' : '0';
    // The record in front covers 0x00 to 0x0F and the broken one starts at 0x10. No gap warning
    // can then come before the expected message.
    cases.push_back({std::string("wrong checksum in S") + type,
                     head + record('1', 0, bytes(16)) + "\n" + broken + "\n", "0x1000",
                     wrongAt(3)});
  }
  // A file cut at each point of its last record, as a download or copy
  // that stopped early leaves it.
  for (std::size_t cut = 2; cut < good.size(); ++cut) {
    // Under wine every run starts slowly, and the core is the same: a few
    // cuts there, in the head, the data and the checksum.
    if (kWindowsTool && cut % 9 != 2 && cut + 1 != good.size()) continue;
    // The cuts run from 2 to 45; under wine they are 2, 11, 20, 29, 38 and 45. An even cut leaves
    // whole bytes, so the count has to give it away, and with no line end after it the record must
    // be judged at the end of the input.
    cases.push_back(
        {"cut at " + std::to_string(cut), head + good.substr(0, cut), "0x1000", malformedAt(2)});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(at("in.s19"), c.input);
    writeFile(at("out.s19"), "old contents\n");
    ToolRun r = run({"in.s19", "out.s19", c.address});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(withoutCr(r.out), c.message);
    EXPECT_EQ(readFile(at("out.s19")), "old contents\n");
    EXPECT_EQ(readFile(at("in.s19")), c.input);
    // Again with a name that does not exist yet: the message is the same, and no part of the
    // result may be left under any name.
    r = run({"in.s19", "new.s19", c.address});
    EXPECT_EQ(withoutCr(r.out), c.message);
    EXPECT_FALSE(exists(at("new.s19")));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

// Something that is no S-record file (the wrong file named in a Makefile)
// fails rather than giving an empty image; an empty file, or one of white
// space, still gives an empty one, and a file of header and termination
// records alone is fine.
TEST_F(Cli, AFileWithoutRecordsFails) {
  // Bytes of every value but the ASCII digits: a token of a binary with a
  // digit second would be taken for a broken record ("Malformed S-record").
  std::string binary;
  // 151 is odd, so its multiples run through all byte values, and i / 7 shifts the pattern so that
  // it does not simply repeat every 256 bytes.
  for (unsigned i = 0; i < 4096; ++i) {
    const auto byte = static_cast<char>((i * 151 + i / 7) & 0xFF);
    binary += byte >= '0' && byte <= '9' ? 'x' : byte;
  }
  // The literal is split after \x7F because the E of ELF would otherwise be read as a further
  // digit of the hex escape.
  const std::string elf =
      "\x7F"
      "ELF\x02\x01\x01" +
      std::string(9, '\0') + "\x02\x00\x3E\x00\x01\x00\x00\x00" + std::string(40, '\xAA') + binary;
  const struct {
    const char* name;
    std::string input;
  } refused[] = {
      {"raw binary", binary},
      {"an ELF executable", elf},
      {"a text file", "Release notes\n\nThis build fixes the boot loader.\nSee the manual.\n"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    writeFile(at("wrong.bin"), c.input);
    writeFile(at("out.s19"), "old contents\n");
    const ToolRun r = run({"wrong.bin", "out.s19", "0x1000"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(withoutCr(r.out), "No S-records in the source file: wrong.bin.\n");
    EXPECT_EQ(readFile(at("out.s19")), "old contents\n");
  }
  // What sets these apart from the refused files is that nothing in them is a token that is no
  // record. The junk behind Ctrl-Z is never looked at, so that file counts as empty. With no data
  // record there is nothing to move, and header and S9 come out unchanged in spite of the address.
  const struct {
    const char* name;
    std::string input;
    std::string output;
  } taken[] = {
      {"empty", "", ""},
      {"white space only", " \r\n\t\n", ""},
      {"Ctrl-Z first", "\x1Ajunk", ""},
      {"header and termination only", "S00600004844521B\nS9030000FC\n",
       "S00600004844521B\nS9030000FC\n"},
  };
  for (const auto& c : taken) {
    SCOPED_TRACE(c.name);
    writeFile(at("in.s19"), c.input);
    const ToolRun r = run({"in.s19", "out.s19", "0x1000"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readFile(at("out.s19")), lines(c.output));
  }
}

// A read error is no end of input, and a write error that shows only when
// the data is synced (a full disk under delayed allocation, NFS) is a
// failed write: the earlier output stays as it was either way.
TEST_F(Cli, ReadAndSyncErrorsFailTheRun) {
  if (kWindowsTool) GTEST_SKIP() << "/proc and LD_PRELOAD are Linux's";
  writeFile(at("in.s19"), "S107000001020304EE\n");
  // Serves both halves of the test: neither the failed read nor the failed sync may change it.
  writeFile(at("out.s19"), "old contents\n");
  // Its first page is never mapped: reading it fails.
  ToolRun r = run({"/proc/self/mem", "out.s19"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Can't read the source file: /proc/self/mem.\n");
  EXPECT_EQ(readFile(at("out.s19")), "old contents\n");
#ifdef TARNWICK_FAULT_SHIM
  if (!kRunner.empty()) GTEST_SKIP() << "LD_PRELOAD would reach the runner";
  // Set only after the read error run, which needs no fault put in. The input is good, so the
  // failing sync is the one thing that can stop the next run.
  setEnvironment("LD_PRELOAD", TARNWICK_FAULT_SHIM);
  setEnvironment("TARNWICK_TEST_FAULT", "sync");
  r = run({"in.s19", "out.s19", "0x1000"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Can't write the output file: out.s19.\n");
  EXPECT_EQ(readFile(at("out.s19")), "old contents\n");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
#endif
}

TEST_F(Cli, WidensRecordsThatNoLongerFit) {
  // 0x08000000 needs more than 24 bits, so S1 goes straight to S3. The address grows by two bytes,
  // which takes the count from 07 to 09, and the sum 09+08+01+02+03+04 = 1B gives the checksum E4.
  // The header and S9 keep their types and addresses.
  writeFile(at("in.s19"), "S00600004844521B\nS107000001020304EE\nS9030000FC\n");
  const ToolRun r = run({"in.s19", "out.s19", "0x08000000"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(at("out.s19")),
            lines("S00600004844521B\nS3090800000001020304E4\nS9030000FC\n"));
}

}  // namespace
