// A named output is replaced, never overwritten: a run leaves the complete
// result or the earlier file exactly as it was. What cannot be replaced is
// written in place, and a failure there leaves a file make takes for out of
// date. Through the real executable.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "tests/cli_files.h"

namespace {

using namespace cli;

class Replace : public Integrity {
 protected:
  void SetUp() override {
    Integrity::SetUp();
    good_ = s3Records(0, kManyRecords, 16);
    result_ = lines(s3Records(0x1000, kManyRecords, 16));
    writeFile(at("good.s19"), good_);
    writeFile(at("late.s19"), good_ + kBadTail);
  }

  /// An earlier result at `name`: mode 0640, another owner where we may
  /// give it away, and an old time.
  void makeEarlier(const std::string& name) {
    writeFile(at(name), kEarlier);
    ASSERT_EQ(chmod(at(name).c_str(), 0640), 0);
    if (geteuid() == 0) {
      ASSERT_EQ(chown(at(name).c_str(), kOther, kOther), 0);
    }
    setOldTime(at(name));
  }

  std::string good_, result_;
};

// However a run fails or is stopped, the earlier file stays: its content,
// inode, mode, owner, links and time; and no new file is left beside it.
TEST_F(Replace, FailuresLeaveTheEarlierFileAsItWas) {
  const struct {
    const char* name;
    std::function<int(const std::string& output)> fail;  // the run's status
    bool posix;
  } ways[] = {
      {"a malformed record after more than a block",
       [this](const std::string& output) {
         return wait(spawn({"late.s19", output, "0x1000"}, nullFd(), nullFd()));
       },
       false},
      {"a refused address",
       [this](const std::string& output) {
         return wait(spawn({"good.s19", output, "0x1000G"}, nullFd(), nullFd()));
       },
       false},
      {"SIGTERM halfway",
       [this](const std::string& output) {
         const Stalled run = startStalled(good_, {output, "0x1000"});
         kill(run.pid, SIGTERM);
         const int status = wait(run.pid);
         close(run.feed);
         return status;
       },
       true},
      // On Windows as taskkill /F ends a process: no hidden file is left.
      {"SIGKILL halfway",
       [this](const std::string& output) {
         const Stalled run = startStalled(good_, {output, "0x1000"});
         kill(run.pid, SIGKILL);
         const int status = wait(run.pid);
         close(run.feed);
         return status;
       },
       false},
  };
  for (const auto& way : ways) {
    if (kWindowsTool && way.posix) continue;
    for (const bool throughLink : {false, true}) {
      SCOPED_TRACE(std::string(way.name) + (throughLink ? ", through a symbolic link" : ""));
      makeEarlier("out.s37");
      if (throughLink && !exists(at("link.s37"))) {
        ASSERT_EQ(symlink("out.s37", at("link.s37").c_str()), 0);
      }
      const FileState before = stateOf(at("out.s37"));
      EXPECT_NE(way.fail(throughLink ? "link.s37" : "out.s37"), 0);
      expectSameState(before, stateOf(at("out.s37")));
      if (throughLink) {
        EXPECT_TRUE(isSymlink(at("link.s37")));
      }
      EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
  }
}

// A result takes the earlier file's mode and owner; a new file gets 0666
// less the umask; a symbolic link stays a link to the result.
TEST_F(Replace, ResultsKeepModeOwnerAndLinks) {
  makeEarlier("out.s37");
  ASSERT_EQ(symlink("out.s37", at("link.s37").c_str()), 0);
  const FileState earlier = stateOf(at("out.s37"));
  const mode_t mask = umask(0);
  umask(mask);
  for (const char* name : {"out.s37", "link.s37", "new.s37"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(run({"good.s19", name, "0x1000"}).status, 0);
    const FileState after = stateOf(at(name));
    EXPECT_TRUE(after.content == result_) << "output differs";
    if (kWindowsTool) continue;  // no POSIX modes or owners there
    if (std::string(name) == "new.s37") {
      EXPECT_EQ(after.mode & 07777, 0666 & ~mask);
    } else {
      EXPECT_EQ(after.mode, earlier.mode);
      EXPECT_EQ(after.uid, earlier.uid);
      EXPECT_EQ(after.gid, earlier.gid);
    }
  }
  EXPECT_TRUE(isSymlink(at("link.s37")));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A file with a second hard link, or in a folder that takes no new file, is
// written in place: every name sees the result. A failure empties it and
// puts its time back, so that make runs the rule again; where that time
// could not be put back (POSIX), the run is refused before it writes.
TEST_F(Replace, WhatCannotBeReplacedIsWrittenInPlace) {
  ASSERT_EQ(mkdir(at("locked").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(at("linked").c_str(), 0755), 0);
  // Root passes every permission check: the tool runs as nobody then.
  const bool asNobody = geteuid() == 0 && !kWindowsTool;
  const uid_t user = asNobody ? kNobody : geteuid();
  if (asNobody) {
    runAs(kNobody);
    ASSERT_EQ(chown(at("linked").c_str(), kNobody, kNobody), 0);
  }
  for (const auto& [name, first] : {std::pair{"locked/out.s37", false}, {"linked/out.s37", true}}) {
    SCOPED_TRACE(name);
    if (kWindowsTool && !first) continue;  // POSIX permissions
    writeFile(at(name), kEarlier);
    ASSERT_EQ(chown(at(name).c_str(), user, user), 0);
    if (first) {
      ASSERT_EQ(link(at(name).c_str(), at("linked/twin.s37").c_str()), 0);
    }
    chmod(at("locked").c_str(), 0555);

    setOldTime(at(name));
    FileState before = stateOf(at(name));
    ToolRun r = run({"good.s19", name, "0x1000"});
    EXPECT_EQ(r.status, 0) << r.out;
    FileState after = stateOf(at(name));
    EXPECT_TRUE(after.content == result_) << "output differs";
    EXPECT_EQ(after.ino, before.ino);
    if (first) {
      EXPECT_TRUE(readFile(at("linked/twin.s37")) == result_) << "twin differs";
    }

    setOldTime(at(name));
    before = stateOf(at(name));
    r = run({"late.s19", name, "0x1000"});
    EXPECT_EQ(r.status, 1);
    after = stateOf(at(name));
    EXPECT_EQ(after.content, "");
    EXPECT_EQ(after.ino, before.ino);
    EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec);
    EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec);
  }
  if (kWindowsTool) return;
  // Another user's file, writable by all: its time could not be set back.
  if (asNobody) {
    writeFile(at("linked/theirs.s37"), kEarlier);
    ASSERT_EQ(chmod(at("linked/theirs.s37").c_str(), 0666), 0);
    ASSERT_EQ(link(at("linked/theirs.s37").c_str(), at("linked/their-twin.s37").c_str()), 0);
    const FileState before = stateOf(at("linked/theirs.s37"));
    const ToolRun r = run({"good.s19", "linked/theirs.s37", "0x1000"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Can't open the output file: linked/theirs.s37.\n");
    expectSameState(before, stateOf(at("linked/theirs.s37")));
  }
  // And a new name where no file can be made.
  const ToolRun r = run({"good.s19", "locked/new.s37", "0x1000"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Can't open the output file: locked/new.s37.\n");
  chmod(at("locked").c_str(), 0755);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// Two runs into one name at once, as make -j or two terminals start them:
// each leaves a complete result, and a failing one never takes away the
// other's.
TEST_F(Replace, ConcurrentRunsLeaveACompleteResult) {
  const std::string other = lines(s3Records(0x2000, kManyRecords, 16));
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    writeFile(at("out.s37"), kEarlier);
    const pid_t a = spawn({"good.s19", "out.s37", "0x1000"}, nullFd(), nullFd());
    const pid_t b = spawn({"good.s19", "out.s37", "0x2000"}, nullFd(), nullFd());
    EXPECT_EQ(wait(a), 0);
    EXPECT_EQ(wait(b), 0);
    const std::string both = readFile(at("out.s37"));
    EXPECT_TRUE(both == result_ || both == other) << "neither result whole";

    writeFile(at("out.s37"), kEarlier);
    const pid_t good = spawn({"good.s19", "out.s37", "0x1000"}, nullFd(), nullFd());
    const pid_t bad = spawn({"late.s19", "out.s37", "0x1000"}, nullFd(), nullFd());
    EXPECT_EQ(wait(good), 0);
    EXPECT_EQ(wait(bad), 1);
    EXPECT_TRUE(readFile(at("out.s37")) == result_) << "the good run's result is gone";
  }
  // Short runs, three at a time: one replaces the name between another's
  // first look at it and its open, which must look again, not fail.
  writeFile(at("short.s19"), s3Records(0, 2, 16));
  std::vector<std::string> results;
  for (const uint32_t address : {0x1000u, 0x2000u, 0x3000u}) {
    results.push_back(lines(s3Records(address, 2, 16)));
  }
  const int rounds = kWindowsTool ? 4 : 60;  // each run under wine starts slowly
  for (const bool existing : {true, false}) {
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE(testing::Message() << "existing " << existing << ", round " << round);
      if (existing) {
        writeFile(at("out.s37"), kEarlier);
      } else {
        std::remove(at("out.s37").c_str());
      }
      std::vector<pid_t> runs;
      for (const char* address : {"0x1000", "0x2000", "0x3000"}) {
        runs.push_back(spawn({"short.s19", "out.s37", address}, nullFd(), nullFd()));
      }
      for (const pid_t run : runs) ASSERT_EQ(wait(run), 0);
      const std::string last = readFile(at("out.s37"));
      ASSERT_TRUE(std::find(results.begin(), results.end(), last) != results.end());
    }
  }
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// Where the file system has no unnamed files, the new file is written under
// a hidden name beside the output, and taken away on a failure or a caught
// signal; SIGKILL leaves it behind, and the earlier file as it was.
TEST_F(Replace, WithoutUnnamedFilesTheNewFileHasAHiddenName) {
#ifdef TARNWICK_FAULT_SHIM
  if (!kRunner.empty()) GTEST_SKIP() << "LD_PRELOAD would reach the runner";
  setEnvironment("LD_PRELOAD", TARNWICK_FAULT_SHIM);
  // However the file system says it has none.
  for (const char* fault : {"tmpfile", "tmpfile-eisdir", "tmpfile-einval"}) {
    SCOPED_TRACE(fault);
    setEnvironment("TARNWICK_TEST_FAULT", fault);
    for (const bool existing : {true, false}) {
      std::filesystem::remove(at("out.s37"));
      if (existing) makeEarlier("out.s37");
      EXPECT_EQ(run({"good.s19", "out.s37", "0x1000"}).status, 0);
      EXPECT_TRUE(readFile(at("out.s37")) == result_) << "output differs";
    }
  }
  setEnvironment("TARNWICK_TEST_FAULT", "tmpfile");
  std::filesystem::remove(at("out.s37"));
  makeEarlier("out.s37");
  FileState before = stateOf(at("out.s37"));
  EXPECT_EQ(run({"late.s19", "out.s37", "0x1000"}).status, 1);
  expectSameState(before, stateOf(at("out.s37")));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});

  for (const int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig);
    const Stalled run = startStalled(good_, {"out.s37", "0x1000"});
    const std::vector<std::string> named = leftovers();
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].rfind(".out.s37.tarnwick-", 0), 0u) << named[0];
    EXPECT_EQ(named[0].size(), std::string(".out.s37.tarnwick-XXXXXX").size());
    kill(run.pid, sig);
    EXPECT_EQ(wait(run.pid), 128 + sig);
    close(run.feed);
    expectSameState(before, stateOf(at("out.s37")));
    EXPECT_EQ(leftovers().size(), sig == SIGKILL ? 1u : 0u);
    std::filesystem::remove(at(named[0]));
  }

  ASSERT_EQ(run({"good.s19", "out.s37", "0x1000"}).status, 0);
  const FileState after = stateOf(at("out.s37"));
  EXPECT_TRUE(after.content == result_) << "output differs";
  EXPECT_EQ(after.mode, before.mode);
  EXPECT_EQ(after.uid, before.uid);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
#else
  GTEST_SKIP() << "no fault shim in this build";
#endif
}

// Standard output redirected by cmd to the file named as the output (`>`
// and `>>`) is written through, in binary: the same bytes as a run that
// opens the name itself, no CR CR LF.
TEST_F(Replace, CmdRedirectionToTheOutputGetsItsBytes) {
  if (!kWindowsTool || kRunner != "wine") GTEST_SKIP() << "the Windows tool under wine";
  std::string exe = "Z:" + tool_;
  for (char& c : exe) {
    if (c == '/') c = '\\';
  }
  const ToolRun named = run({"good.s19", "named.s37", "0x1000"});
  ASSERT_EQ(named.status, 0) << named.out << named.err;
  tool_ = "";  // cmd runs it, named in its command line
  for (const char* redirect : {">", ">>"}) {
    SCOPED_TRACE(redirect);
    std::filesystem::remove(at("out.s37"));
    runUnder({"wine", "cmd", "/c", exe + " good.s19 out.s37 0x1000 " + redirect + " out.s37"}, "");
    const ToolRun r = runWith({}, root_ + "/stdout");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(readFile(at("out.s37")) == readFile(at("named.s37"))) << "bytes differ";
  }
}

}  // namespace
