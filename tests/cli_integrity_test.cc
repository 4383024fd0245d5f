// What a failed, interrupted or disturbed run leaves behind, and where its
// messages go, through the real executable.
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>
#include <termios.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <thread>

#include "cli/ending_signals.h"
#include "tests/cli_files.h"

namespace {

using namespace cli;

// Standard output reached through a link: the message goes to standard
// error, and the link stays.
TEST_F(Integrity, FailedRunThroughAStandardOutputLink) {
  if (kWindowsTool) GTEST_SKIP() << "/proc is POSIX";
  writeFile(at("in.s19"), s3Records(0, kManyRecords, 16) + kBadTail);
  // Our own link, never the machine's /dev/stdout: as root a faulty build
  // would delete that.
  ASSERT_EQ(symlink("/proc/self/fd/1", at("stdout.s37").c_str()), 0);
  const ToolRun r = runWith({"in.s19", "stdout.s37", "0x1000"}, root_ + "/console");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Malformed S-record at line " + std::to_string(kManyRecords + 1) + ".\n");
  EXPECT_TRUE(isSymlink(at("stdout.s37")));
  EXPECT_EQ(r.out, "");
}

TEST_F(Integrity, DataOnStandardOutputKeepsTheMessagesApart) {
  if (kWindowsTool) GTEST_SKIP() << "/proc is POSIX";
  writeFile(at("in.s19"), "S0030000FC\n" + s3Records(0, 40, 32));
  const std::string data = "S0030000FC\n" + s3Records(0x1000, 40, 32);
  const std::string warnings = gapWarnings(0x1000, 40, 32);
  // What /dev/stdout is, made here so that no test relies on the machine's.
  ASSERT_EQ(symlink("/proc/self/fd/1", at("stdout").c_str()), 0);

  ToolRun r = runWith({"in.s19", "stdout", "0x1000"}, root_ + "/data");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, data);
  EXPECT_EQ(r.err, warnings);

  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  const int err = openFile(root_ + "/stderr", O_WRONLY | O_CREAT | O_TRUNC);
  const pid_t pid = spawn({"in.s19", "stdout", "0x1000"}, pipeEnds[1], err);
  close(pipeEnds[1]);
  close(err);
  EXPECT_EQ(drain(pipeEnds[0]), data);
  close(pipeEnds[0]);
  EXPECT_EQ(wait(pid), 0);
  EXPECT_EQ(readFile(root_ + "/stderr"), warnings);
}

TEST_F(Integrity, StandardOutputAppendedToTheInputLeavesItAlone) {
  if (kWindowsTool) GTEST_SKIP() << "wine's inherited standard handles tell no file identity";
  const std::string input = "S0030000FC\n" + s3Records(0, 4, 32);
  writeFile(at("in.s19"), input);
  const int append = O_WRONLY | O_APPEND;

  ToolRun r = runWith({"in.s19", "in.s19"}, at("in.s19"), append);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(readFile(at("in.s19")), input);
  EXPECT_NE(r.err.find("Input and output are the same file: in.s19."), std::string::npos) << r.err;

  r = runWith({"in.s19", "out.s19", "0x1000"}, at("in.s19"), append);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(at("in.s19")), input);
  EXPECT_EQ(readFile(at("out.s19")), lines("S0030000FC\n" + s3Records(0x1000, 4, 32)));
  EXPECT_NE(r.err.find(gapWarnings(0x1000, 4, 32)), std::string::npos) << r.err;
}

// Every signal whose default ends the process, Ctrl-\\ and the timers among
// them, and the real-time ones.
std::vector<int> endingSignals() {
  std::vector<int> signals(std::begin(tarnwick::kEndingSignals),
                           std::end(tarnwick::kEndingSignals));
  // An emulator keeps some real-time signals for itself.
  if (kRunner.empty()) {
    for (int s : {SIGRTMIN, SIGRTMIN + 1, (SIGRTMIN + SIGRTMAX) / 2, SIGRTMAX}) {
      signals.push_back(s);
    }
  }
  return signals;
}

// Interrupted halfway, a run leaves the earlier output as it was and no new
// file, and ends by its signal; SIGKILL, which no program can catch, too.
TEST_F(Integrity, SignalsLeaveTheEarlierOutputAsItWas) {
  if (kWindowsTool) GTEST_SKIP() << "POSIX signals";
  const std::string input = s3Records(0, kManyRecords, 16);
  std::vector<int> signals = endingSignals();
  signals.push_back(SIGKILL);
  writeFile(at("out.s37"), "an earlier result\n");
  setOldTime(at("out.s37"));
  const FileState before = stateOf(at("out.s37"));
  for (const int sig : signals) {
    SCOPED_TRACE(sig);
    const Stalled run = startStalled(input, {"out.s37", "0x1000"});
    ASSERT_EQ(kill(run.pid, sig), 0);
    EXPECT_EQ(wait(run.pid), 128 + sig);
    close(run.feed);
    expectSameState(before, stateOf(at("out.s37")));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

TEST_F(Integrity, ConsoleThatGoesAwayDoesNotStopTheRun) {
  if (kWindowsTool) GTEST_SKIP() << "POSIX pipes";
  // Far more warnings than a pipe holds.
  writeFile(at("in.s19"), s3Records(0, 40000, 32));
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  const pid_t pid = spawn({"in.s19", "out.s37", "0x1000"}, pipeEnds[1], nullFd());
  close(pipeEnds[1]);
  char first[100];
  EXPECT_GT(read(pipeEnds[0], first, sizeof first), 0);
  close(pipeEnds[0]);
  EXPECT_EQ(wait(pid), 0);
  EXPECT_TRUE(readFile(at("out.s37")) == s3Records(0x1000, 40000, 32)) << "output differs";
}

TEST_F(Integrity, PipeOutputWhoseReaderGoesAwayIsAWriteError) {
  if (kWindowsTool) GTEST_SKIP() << "POSIX FIFOs";
  writeFile(at("in.s19"), s3Records(0, kManyRecords, 16));
  ASSERT_EQ(mkfifo(at("out.fifo").c_str(), 0600), 0);
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  const pid_t pid = spawn({"in.s19", "out.fifo", "0x1000"}, pipeEnds[1], nullFd());
  close(pipeEnds[1]);
  // The console is read all along, so that however much the tool says, it
  // never waits on a full pipe while the test waits on the FIFO.
  std::string console;
  std::thread consoleReader([&] { console = drain(pipeEnds[0]); });
  // Opens once the tool opens its end.
  const int reader = openFile(at("out.fifo"), O_RDONLY);
  char first[100];
  EXPECT_GT(read(reader, first, sizeof first), 0);
  close(reader);
  consoleReader.join();
  EXPECT_EQ(console, "Can't write the output file: out.fifo.\n");
  close(pipeEnds[0]);
  EXPECT_EQ(wait(pid), 1);
  struct stat s;
  ASSERT_EQ(lstat(at("out.fifo").c_str(), &s), 0);
  EXPECT_TRUE(S_ISFIFO(s.st_mode));
}

TEST_F(Integrity, ClosedStandardStreamsNeverReceiveTheData) {
  if (kWindowsTool) GTEST_SKIP() << "POSIX descriptors";
  // An emulator such as qemu-user opens files of its own on closed ones.
  if (!kRunner.empty()) GTEST_SKIP() << "closed descriptors do not pass through a runner";
  // More warnings than stdio holds back: with 0 and 1 closed, the files
  // would otherwise open as 0 and 1, and the warnings go into the output.
  writeFile(at("in.s19"), s3Records(0, 400, 32));
  const pid_t pid = spawn({"in.s19", "out.s37", "0x1000"}, -1, -1, true);
  EXPECT_EQ(wait(pid), 0);
  EXPECT_TRUE(readFile(at("out.s37")) == s3Records(0x1000, 400, 32)) << "output differs";
}

// Signalled at any moment of its start, a run leaves the output as it was or
// complete; never emptied.
TEST_F(Integrity, SignalsEarlyInTheRunLeaveNoEmptiedOutput) {
  if (kWindowsTool) GTEST_SKIP() << "POSIX signals";
  const std::string input = s3Records(0, 20000, 16);
  writeFile(at("in.s19"), input);
  const std::string done = s3Records(0x1000, 20000, 16);
  std::mt19937 random(20261215);
  for (int attempt = 0; attempt < 150; ++attempt) {
    SCOPED_TRACE(attempt);
    writeFile(at("out.s37"), "an earlier result\n");
    const pid_t pid = spawn({"in.s19", "out.s37", "0x1000"}, nullFd(), nullFd());
    usleep(static_cast<useconds_t>(random() % 3000));
    kill(pid, SIGTERM);
    const int status = wait(pid);
    const std::string left = readFile(at("out.s37"));
    if (status == 0) {
      EXPECT_TRUE(left == done) << "output differs";
    } else {
      // A signal that comes once the result is in place still ends the run.
      EXPECT_EQ(status, 128 + SIGTERM);
      EXPECT_TRUE(left == "an earlier result\n" || left == done) << "neither file whole";
    }
  }
}

/// Two S1 records with a gap between them, and what they become at 0x1000.
const std::string kGapped = "S107000001020304EE\nS1050010A0B09A\n";
const std::string kGappedAt1000 = "S107100001020304DE\nS1051010A0B08A\n";

class Wiring : public Integrity {
 protected:
  void SetUp() override {
    Integrity::SetUp();
    if (kWindowsTool) GTEST_SKIP() << "POSIX descriptors";
    writeFile(at("vg.s19"), kGapped);
    // What /dev/stdout and /dev/stdin are, made here: no failing run is
    // pointed at the machine's.
    ASSERT_EQ(symlink("/proc/self/fd/1", at("mystdout").c_str()), 0);
    ASSERT_EQ(symlink("/proc/self/fd/0", at("mystdin").c_str()), 0);
  }
};

// Wherever standard output and error lead, messages never meet the data:
// on standard output unless it is the input or the output, then on
// standard error unless it is one of them too, then nowhere.
TEST_F(Wiring, MessagesNeverMeetData) {
  const std::string earlier = "S0030000FC\n";
  const struct {
    const char* name;
    const char* consoleFile;  // standard output and error both (2>&1)
    int flags;
    std::string before;  // what it held
    const char* output;
    std::string after;  // what it must hold
  } cases[] = {
      {"> out 2>&1, out the output", "o.s19", O_WRONLY | O_CREAT | O_TRUNC, "", "o.s19",
       kGappedAt1000},
      {">> out 2>&1, out the output", "o.s19", O_WRONLY | O_CREAT | O_APPEND, earlier, "o.s19",
       earlier + kGappedAt1000},
      {">> input 2>&1", "vg.s19", O_WRONLY | O_APPEND, kGapped, "o.s19", kGapped},
      {">> log, mystdout the output", "log.s19", O_WRONLY | O_CREAT | O_APPEND, earlier, "mystdout",
       earlier + kGappedAt1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(at("o.s19"));
    writeFile(at(c.consoleFile), c.before);
    const int console = openFile(at(c.consoleFile), c.flags);
    const int status = wait(spawn({"vg.s19", c.output, "0x1000"}, console, console));
    close(console);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(at(c.consoleFile)), c.after);
    EXPECT_EQ(readFile(at("vg.s19")), kGapped);
    if (std::string(c.output) == "o.s19" && std::string(c.consoleFile) != "o.s19") {
      EXPECT_EQ(readFile(at("o.s19")), kGappedAt1000);
    }
  }

  // 2>&1 into a pipe, standard output named as the output: data alone.
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  const pid_t pid = spawn({"vg.s19", "mystdout", "0x1000"}, pipeEnds[1], pipeEnds[1]);
  close(pipeEnds[1]);
  EXPECT_EQ(drain(pipeEnds[0]), kGappedAt1000);
  close(pipeEnds[0]);
  EXPECT_EQ(wait(pid), 0);
}

// `{ echo S0; tarnwick a mystdout; tarnwick b mystdout; echo S9; } > f`:
// the runs write where the shell's offset stands and truncate nothing.
TEST_F(Wiring, StandardOutputIsWrittenWhereTheShellLeftIt) {
  writeFile(at("second.s19"), "S107000001020304EE\n");
  const int group = openFile(at("grp.s19"), O_WRONLY | O_CREAT | O_TRUNC);
  const int err = openFile(root_ + "/stderr", O_WRONLY | O_CREAT | O_TRUNC);
  ASSERT_EQ(write(group, "S0030000FC\n", 11), 11);
  EXPECT_EQ(wait(spawn({"vg.s19", "mystdout", "0x1000"}, group, err)), 0);
  EXPECT_EQ(wait(spawn({"second.s19", "mystdout", "0x2000"}, group, err)), 0);
  // A failed run in between takes back exactly what it wrote.
  writeFile(at("late.s19"), s3Records(0, kManyRecords, 16) + kBadTail);
  EXPECT_EQ(wait(spawn({"late.s19", "mystdout", "0x1000"}, group, err)), 1);
  ASSERT_EQ(write(group, "S9030000FC\n", 11), 11);
  close(group);
  close(err);
  EXPECT_EQ(readFile(at("grp.s19")),
            "S0030000FC\n" + kGappedAt1000 + "S107200001020304CE\nS9030000FC\n");
  EXPECT_EQ(readFile(root_ + "/stderr"),
            "S-record has gaps: sAddr=0x1010, lastAddr=0x1000, lastLen=0x4\n"
            "Malformed S-record at line " +
                std::to_string(kManyRecords + 1) + ".\n");
}

// A standard stream that was closed cannot be named as a file; /dev/null
// itself still can.
TEST_F(Wiring, ClosedStandardStreamsCannotBeNamed) {
  if (!kRunner.empty()) GTEST_SKIP() << "closed descriptors do not pass through a runner";
  ASSERT_EQ(symlink("/proc/self/fd/2", at("mystderr").c_str()), 0);
  const int err = openFile(root_ + "/stderr", O_WRONLY | O_CREAT | O_TRUNC);
  EXPECT_EQ(wait(spawn({"vg.s19", "mystdout", "0x1000"}, -1, err)), 1);
  close(err);
  EXPECT_EQ(readFile(root_ + "/stderr"), "Can't open the output file: mystdout.\n");

  int out = openFile(root_ + "/stdout", O_WRONLY | O_CREAT | O_TRUNC);
  EXPECT_EQ(wait(spawn({"vg.s19", "mystderr", "0x1000"}, out, -1)), 1);
  close(out);
  EXPECT_EQ(readFile(root_ + "/stdout"), "Can't open the output file: mystderr.\n");

  out = openFile(root_ + "/stdout", O_WRONLY | O_CREAT | O_TRUNC);
  EXPECT_EQ(wait(spawn({"mystdin", "o.s37"}, out, nullFd(), true)), 1);
  close(out);
  EXPECT_EQ(readFile(root_ + "/stdout"), "\nCan't open the source file: mystdin.\n");
  EXPECT_FALSE(exists(at("o.s37")));

  // A null device of our own, never the machine's, still takes the output.
  if (geteuid() == 0) {
    ASSERT_EQ(mknod(at("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    EXPECT_EQ(wait(spawn({"vg.s19", "null", "0x1000"}, -1, nullFd())), 0);
  }

#ifndef TARNWICK_SANITIZED  // the sanitizers' runtime needs descriptors of its own
  // With no pipe to be had for the placeholder, the run does not start.
  const int errOnly = openFile(root_ + "/stderr", O_WRONLY | O_CREAT | O_TRUNC);
  EXPECT_EQ(wait(spawn({"vg.s19", "o.s37", "0x1000"}, -1, errOnly, false, {{RLIMIT_NOFILE, 3}})),
            1);
  close(errOnly);
  EXPECT_EQ(readFile(root_ + "/stderr"), "\nCan't open the source file: vg.s19.\n");
  EXPECT_FALSE(exists(at("o.s37")));
#endif
}

// A terminal is no data: named as the output, it shows the messages too.
TEST_F(Wiring, TerminalShowsMessagesAsUsual) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  struct termios raw;
  ASSERT_EQ(tcgetattr(terminal, &raw), 0);
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(terminal, TCSANOW, &raw), 0);
  EXPECT_EQ(wait(spawn({"missing.s19", "mystdout"}, terminal, terminal)), 1);
  EXPECT_EQ(wait(spawn({"vg.s19", "mystdout", "0x1000"}, terminal, terminal)), 0);
  close(terminal);
  std::string shown;
  char chunk[4096];
  for (ssize_t n; (n = read(master, chunk, sizeof chunk)) > 0;) {
    shown.append(chunk, static_cast<std::size_t>(n));
  }
  close(master);
  EXPECT_EQ(shown,
            "\nCan't open the source file: missing.s19.\n"
            "S-record has gaps: sAddr=0x1010, lastAddr=0x1000, lastLen=0x4\n" +
                kGappedAt1000);
}

// A FIFO that nobody reads yet keeps the run waiting to open it: every
// guarded signal still ends it.
TEST_F(Wiring, SignalsEndARunWaitingForAFifo) {
  ASSERT_EQ(mkfifo(at("out.fifo").c_str(), 0600), 0);
  std::vector<int> signals = {SIGINT, SIGTERM};
  if (kRunner.empty()) signals.push_back(SIGRTMIN);
  for (const int sig : signals) {
    SCOPED_TRACE(sig);
    const pid_t pid = spawn({"vg.s19", "out.fifo", "0x1000"}, nullFd(), nullFd());
    usleep(200000);
    ASSERT_EQ(kill(pid, sig), 0);
    int status = 0;
    bool ended = false;
    for (int tries = 0; tries < 500 && !ended; ++tries) {
      ended = waitpid(pid, &status, WNOHANG) == pid;
      if (!ended) usleep(10000);
    }
    EXPECT_TRUE(ended) << "still waiting five seconds after the signal";
    if (!ended) {
      // Let it go, so that the test goes on.
      const int reader = open(at("out.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      wait(pid);
      close(reader);
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
    }
  }
}

// Standard output that a failure could not put back is refused before
// anything is written: a file opened read-write inside its data (1<>file),
// and an append-only file. At its end, such a file is written as usual.
TEST_F(Wiring, StandardOutputThatCannotBeTakenBackIsRefused) {
  const std::string held = "S0030000FC\nS9030000FC\n";
  const struct {
    const char* name;
    int flags;
    bool atEnd;
    bool appendOnly;
    int status;
  } cases[] = {
      {"1<> at the start", O_RDWR, false, false, 1},
      {"1<> at the end", O_RDWR, true, false, 0},
      {"append-only", O_WRONLY | O_APPEND, false, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(at("held.s19"), held);
    const int out = openFile(at("held.s19"), c.flags);
    if (c.atEnd) lseek(out, 0, SEEK_END);
    int attributes = 0;
    if (c.appendOnly) {
      attributes = FS_APPEND_FL;
      if (ioctl(out, FS_IOC_SETFLAGS, &attributes) != 0) {
        close(out);
        std::cout << "no append-only attribute here: case skipped\n";
        continue;
      }
    }
    const int err = openFile(root_ + "/stderr", O_WRONLY | O_CREAT | O_TRUNC);
    EXPECT_EQ(wait(spawn({"vg.s19", "mystdout", "0x1000"}, out, err)), c.status);
    if (c.appendOnly) {
      attributes = 0;
      ioctl(out, FS_IOC_SETFLAGS, &attributes);
    }
    close(out);
    close(err);
    if (c.status == 0) {
      EXPECT_EQ(readFile(at("held.s19")), held + kGappedAt1000);
    } else {
      EXPECT_EQ(readFile(at("held.s19")), held);
      EXPECT_EQ(readFile(root_ + "/stderr"), "Can't open the output file: mystdout.\n");
    }
  }
}

// Two runs appending to one file: one that fails before it writes cuts
// nothing back, not even what the other appended meanwhile.
TEST_F(Wiring, AFailedRunThatWroteNothingCutsNothingBack) {
  ASSERT_EQ(mkfifo(at("in.fifo").c_str(), 0600), 0);
  writeFile(at("log.s19"), "S0030000FC\n");
  const int out = openFile(at("log.s19"), O_WRONLY | O_APPEND);
  const pid_t pid = spawn({"in.fifo", "mystdout", "0x1000"}, out, nullFd());
  close(out);
  const int feed = openFile(at("in.fifo"), O_WRONLY);
  usleep(300000);  // the run has its output and waits for input
  const int other = openFile(at("log.s19"), O_WRONLY | O_APPEND);
  ASSERT_EQ(write(other, kGappedAt1000.data(), kGappedAt1000.size()),
            static_cast<ssize_t>(kGappedAt1000.size()));
  close(other);
  ASSERT_EQ(write(feed, kBadTail.data(), kBadTail.size()), static_cast<ssize_t>(kBadTail.size()));
  close(feed);
  EXPECT_EQ(wait(pid), 1);
  EXPECT_EQ(readFile(at("log.s19")), "S0030000FC\n" + kGappedAt1000);
}

// Limits set as `ulimit` would: each failure says why, and leaves the
// earlier output as it was, with no new file beside it.
TEST_F(Wiring, LimitsEndTheRunCleanly) {
  if (!kRunner.empty()) GTEST_SKIP() << "an emulator needs descriptors and memory of its own";
  writeFile(at("big.s19"), s3Records(0, kManyRecords, 16));
  writeFile(at("late.s19"), s3Records(0, kManyRecords, 16) + kBadTail);
  const std::string earlier = "an earlier result\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<int, rlim_t>> limits;
    std::string message;
  };
  std::vector<Case> cases = {
      {"a file-size limit is a write error",
       {"big.s19", "out.s37", "0x08000000"},
       {{RLIMIT_FSIZE, 1 << 20}},
       "Can't write the output file: out.s37.\n"},
      {"no descriptor left for the output",
       {"late.s19", "out.s37", "0x100"},
       {{RLIMIT_NOFILE, 5}},
       "Can't open the output file: out.s37.\n"},
      {"a folder as the input",
       {"folder", "out.s37"},
       {},
       "\nCan't open the source file: folder.\n"},
  };
#ifndef TARNWICK_SANITIZED  // the sanitizers reserve far more address space
  cases.push_back({"no memory for the buffers",
                   {"big.s19", "out.s37", "0x100"},
                   {{RLIMIT_AS, 4000 << 10}},
                   "Not enough memory.\n"});
#endif
  ASSERT_EQ(mkdir(at("folder").c_str(), 0700), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(at("out.s37"), earlier);
    const int out = openFile(root_ + "/stdout", O_WRONLY | O_CREAT | O_TRUNC);
    const int status = wait(spawn(c.args, out, nullFd(), false, c.limits));
    close(out);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(readFile(root_ + "/stdout"), c.message);
    EXPECT_EQ(readFile(at("out.s37")), earlier);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

// overlayfs shows a file of its upper folder under another device, with the
// same inode number: still the same file.
TEST_F(Wiring, TheSameFileUnderAnotherDevice) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  for (const char* folder : {"lower", "upper", "work", "merged"}) {
    ASSERT_EQ(mkdir(at(folder).c_str(), 0700), 0);
  }
  const std::string options =
      "lowerdir=" + at("lower") + ",upperdir=" + at("upper") + ",workdir=" + at("work");
  if (mount("overlay", at("merged").c_str(), "overlay", 0, options.c_str()) != 0) {
    GTEST_SKIP() << "no overlayfs here";
  }
  writeFile(at("upper/app.s19"), kGapped);
  const ToolRun r = run({"merged/app.s19", "upper/app.s19", "0x1000"});
  umount2(at("merged").c_str(), MNT_DETACH);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Input and output are the same file: upper/app.s19.\n");
  EXPECT_EQ(readFile(at("upper/app.s19")), kGapped);
}

// A copy of a file system image, mounted beside the original, shows each
// file under another device with the same inode number, size and times:
// a name there may be refused as the same file, but never taken for the
// run's standard output.
TEST_F(Wiring, ALooserMatchNeverRedirects) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  for (const char* folder : {"image", "a", "b"}) ASSERT_EQ(mkdir(at(folder).c_str(), 0700), 0);
  writeFile(at("image/in.s19"), kGapped);
  writeFile(at("image/o.s19"), "S0030000FC\n");
  const std::string make = "mkfs.ext4 -q -d '" + at("image") + "' '" + at("a.img") +
                           "' 1M >/dev/null 2>&1 && cp '" + at("a.img") + "' '" + at("b.img") + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  for (const char* side : {"a", "b"}) {
    const std::string mount =
        "mount -o loop '" + at(std::string(side) + ".img") + "' '" + at(side) + "' >/dev/null 2>&1";
    if (std::system(mount.c_str()) != 0) {
      umount2(at("a").c_str(), MNT_DETACH);
      GTEST_SKIP() << "no loop devices here";
    }
  }
  struct stat a, b;
  ASSERT_EQ(stat(at("a/o.s19").c_str(), &a), 0);
  ASSERT_EQ(stat(at("b/o.s19").c_str(), &b), 0);
  EXPECT_NE(a.st_dev, b.st_dev);
  EXPECT_EQ(a.st_ino, b.st_ino);

  const int out = openFile(at("b/o.s19"), O_WRONLY | O_APPEND);
  const int err = openFile(root_ + "/stderr", O_WRONLY | O_CREAT | O_TRUNC);
  const int status = wait(spawn({"a/in.s19", "a/o.s19", "0x1000"}, out, err));
  close(out);
  close(err);
  const std::string inA = readFile(at("a/o.s19")), inB = readFile(at("b/o.s19"));
  umount2(at("a").c_str(), MNT_DETACH);
  umount2(at("b").c_str(), MNT_DETACH);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(inA, kGappedAt1000);
  EXPECT_EQ(inB, "S0030000FC\n");
  // Taken for the output by the looser match, standard output gets no
  // messages.
  EXPECT_EQ(readFile(root_ + "/stderr"),
            "S-record has gaps: sAddr=0x1010, lastAddr=0x1000, lastLen=0x4\n");
}

}  // namespace
