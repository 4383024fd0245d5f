// The output name is the kernel's to resolve: whatever open() would refuse
// under fs.protected_symlinks, protected_regular and protected_fifos, a run
// refuses; whatever it reaches (descriptor links of /proc, a mount point,
// an append-only folder, a system without /proc) a run writes; and a
// result that takes the name is on the disk first. Through the real
// executable, as root and as an unprivileged user; POSIX only.
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>

#include "tests/cli_files.h"

namespace {

using namespace cli;

// A user who plants names.
constexpr uid_t kPlanter = kOther;

/// Sets fs.`name` for the test's time and puts it back, holding the lock
/// that every suite on the machine takes to change such a setting (a
/// developer's and CI's, two CI jobs), so that none changes it under another.
class Sysctl {
 public:
  Sysctl(const std::string& name, const std::string& value) : path_("/proc/sys/fs/" + name) {
    lock_ = open("/tmp/tarnwick-sysctl.lock", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_ < 0 || flock(lock_, LOCK_EX) != 0) return;
    was_ = readFile(path_);
    std::ofstream out(path_);
    ok_ = !was_.empty() && (out << value << '\n').flush().good();
  }
  ~Sysctl() {
    if (!was_.empty()) std::ofstream(path_) << was_;
    if (lock_ >= 0) close(lock_);  // and the lock with it
  }
  Sysctl(const Sysctl&) = delete;
  Sysctl& operator=(const Sysctl&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string path_, was_;
  int lock_ = -1;
  bool ok_ = false;
};

class Protections : public Integrity {
 protected:
  void SetUp() override {
    Integrity::SetUp();
    if (kWindowsTool) GTEST_SKIP() << "POSIX names and kernels";
    good_ = s3Records(0, 100, 16);
    result_ = lines(s3Records(0x1000, 100, 16));
    writeFile(at("good.s19"), good_);
    writeFile(at("late.s19"), s3Records(0, kManyRecords, 16) + kBadTail);
  }

  /// True when the tests may change the system: root, and not under an
  /// emulator, which would see the changes its own way.
  static bool mayChangeTheSystem() { return geteuid() == 0 && kRunner.empty(); }

  /// Runs `script` in bash in the working folder, the tool as $0.
  ToolRun runScript(const std::string& script) {
    runUnder({"bash", "-c", script});
    ToolRun r = runWith({}, root_ + "/stdout");
    runUnder({});
    return r;
  }

  std::string good_, result_;
};

// A name planted in a sticky folder that others may write (/tmp) by a user
// who is neither the runner nor the folder's owner: a link is not followed
// where fs.protected_symlinks forbids it, dangling or not; a planted file is
// never replaced and given to its planter, whatever fs.protected_regular
// says; a planted FIFO is refused under fs.protected_fifos. The runner's
// own link there still works. As root and as an unprivileged user.
TEST_F(Protections, NamesPlantedInStickyFoldersAreRefusedAsTheKernelRefusesThem) {
  if (!mayChangeTheSystem()) GTEST_SKIP() << "needs root to set fs.protected_* and plant names";
  const struct {
    const char* what;
    const char* sysctl;
    const char* value;
    std::function<void(const std::string& tmp)> plant;  // plants tmp/o.s37
    const char* victim;                                 // what must stay as it was, "" for nothing
    bool refused;
  } cases[] = {
      {"a link to another file", "protected_symlinks", "1",
       [](const std::string& tmp) { ASSERT_EQ(symlink("../etc/v", (tmp + "/o.s37").c_str()), 0); },
       "etc/v", true},
      {"a dangling link", "protected_symlinks", "1",
       [](const std::string& tmp) {
         ASSERT_EQ(symlink("../etc/new", (tmp + "/o.s37").c_str()), 0);
       },
       "", true},
      {"a link to the run's input", "protected_symlinks", "1",
       [](const std::string& tmp) {
         ASSERT_EQ(symlink("../good.s19", (tmp + "/o.s37").c_str()), 0);
       },
       "good.s19", true},
      {"a file, protected_regular off", "protected_regular", "0",
       [](const std::string& tmp) { writeFile(tmp + "/o.s37", kEarlier); }, "tmp/o.s37", true},
      {"a file, protected_regular on", "protected_regular", "1",
       [](const std::string& tmp) { writeFile(tmp + "/o.s37", kEarlier); }, "tmp/o.s37", true},
      {"a FIFO", "protected_fifos", "1",
       [](const std::string& tmp) { ASSERT_EQ(mkfifo((tmp + "/o.s37").c_str(), 0666), 0); }, "",
       true},
      {"a link of the folder owner's", "protected_symlinks", "1",
       [](const std::string& tmp) { ASSERT_EQ(symlink("../etc/v", (tmp + "/o.s37").c_str()), 0); },
       "", false},
  };
  for (const uid_t runner : {uid_t{0}, kNobody}) {
    if (runner != 0) runAs(runner);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (runner == 0 ? ", as root" : ", as nobody"));
      const Sysctl setting(c.sysctl, c.value);
      if (!setting.ok()) GTEST_SKIP() << "cannot set fs." << c.sysctl;
      writeFile(at("good.s19"), good_);
      std::filesystem::remove_all(at("tmp"));
      std::filesystem::remove_all(at("etc"));
      ASSERT_EQ(mkdir(at("tmp").c_str(), 01777), 0);
      ASSERT_EQ(chmod(at("tmp").c_str(), 01777), 0);
      ASSERT_EQ(mkdir(at("etc").c_str(), 0755), 0);
      // The victim folder is the runner's: only the name protects it.
      ASSERT_EQ(chown(at("etc").c_str(), runner, runner), 0);
      writeFile(at("etc/v"), kEarlier);
      ASSERT_EQ(chown(at("etc/v").c_str(), runner, runner), 0);
      c.plant(at("tmp"));
      const bool ownersLink = !c.refused;
      const uid_t planter = ownersLink ? 0 : kPlanter;  // the folder is root's
      ASSERT_EQ(lchown(at("tmp/o.s37").c_str(), planter, planter), 0);
      if (!isSymlink(at("tmp/o.s37"))) chmod(at("tmp/o.s37").c_str(), 0666);
      const FileState before = stateOf(at(*c.victim != '\0' ? c.victim : "etc/v"));

      // A reader for a FIFO, so that a run that writes to it does not wait.
      struct stat planted;
      const bool fifo = lstat(at("tmp/o.s37").c_str(), &planted) == 0 && S_ISFIFO(planted.st_mode);
      const int reader = fifo ? openFile(at("tmp/o.s37"), O_RDONLY | O_NONBLOCK) : -1;
      const ToolRun r = run({"good.s19", "tmp/o.s37", "0x1000"});
      if (fifo) {
        EXPECT_EQ(drain(reader), "") << "written to the planted FIFO";
        close(reader);
      }
      if (c.refused) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Can't open the output file: tmp/o.s37.\n");
        if (*c.victim != '\0') expectSameState(before, stateOf(at(c.victim)));
        EXPECT_FALSE(exists(at("etc/new")));
      } else {
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(readFile(at("etc/v")) == result_) << "not relocated through the link";
      }
      EXPECT_EQ(readFile(at("good.s19")), good_);
    }
  }
}

// Names that open() reaches through the descriptor links of /proc: a
// process substitution, standard error as a pipe, the descriptor of a file
// already removed. Each gets the result, and no file is made beside them.
TEST_F(Protections, DescriptorNamesOfProcAreWrittenAsOpenReachesThem) {
  if (!kRunner.empty()) GTEST_SKIP() << "an emulator shows /proc its own way";
  for (const uid_t runner : {geteuid(), kNobody}) {
    if (runner != geteuid()) {
      if (geteuid() != 0) break;
      runAs(runner);
      ASSERT_EQ(chown(dir_.c_str(), runner, runner), 0);
    }
    SCOPED_TRACE(runner == 0 ? "as root" : "as another user");
    std::filesystem::remove(at("sub.s37"));
    std::filesystem::remove(at("kept.s37"));
    ToolRun r = runScript("\"$0\" good.s19 >(cat > sub.s37) 0x1000; s=$?; wait $!; exit $s");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(readFile(at("sub.s37")) == result_) << "process substitution";

    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // The runner's own pipe, as its shell would make it: the kernel lets no
    // one else open it by name.
    ASSERT_EQ(fchown(ends[1], runner, runner), 0);
    const pid_t pid = spawn({"good.s19", "/dev/stderr", "0x1000"}, nullFd(), ends[1]);
    close(ends[1]);
    const std::string piped = drain(ends[0]);
    close(ends[0]);
    EXPECT_EQ(wait(pid), 0);
    EXPECT_TRUE(piped == result_) << "standard error as a pipe";

    r = runScript(
        "exec 3<>g.s37; rm g.s37; \"$0\" good.s19 /dev/fd/3 0x1000 || exit; cat /dev/fd/3 > "
        "kept.s37");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(readFile(at("kept.s37")) == result_) << "a removed file";
    EXPECT_EQ(namesIn(dir_),
              (std::vector<std::string>{"good.s19", "kept.s37", "late.s19", "sub.s37"}));
  }
}

// Where no rename can put the result in place, the run knows it before it
// writes and writes in place: a file bind-mounted as the output (a
// container's volume) and an append-only folder, where a failure then
// leaves nothing behind but an emptied file dated back.
TEST_F(Protections, PlacesNoRenameReachesAreWrittenInPlace) {
  if (!mayChangeTheSystem()) GTEST_SKIP() << "needs root for mounts and chattr +a";
  writeFile(at("volume.s37"), kEarlier);
  writeFile(at("mounted.s37"), "");
  const ToolRun mounted = runScript(
      "unshare -m --propagation private sh -c "
      "'mount --bind volume.s37 mounted.s37 && exec \"$0\" good.s19 mounted.s37 0x1000' \"$0\"");
  if (mounted.status != 0 && !mounted.err.empty()) GTEST_SKIP() << "no mount: " << mounted.err;
  EXPECT_EQ(mounted.status, 0) << mounted.out;
  EXPECT_TRUE(readFile(at("volume.s37")) == result_) << "not written through the mount";

  ASSERT_EQ(mkdir(at("log").c_str(), 0755), 0);
  writeFile(at("log/out.s37"), kEarlier);
  setOldTime(at("log/out.s37"));
  const int folder = open(at("log").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int flags = 0;
  ASSERT_EQ(ioctl(folder, FS_IOC_GETFLAGS, &flags), 0);
  flags |= FS_APPEND_FL;
  if (ioctl(folder, FS_IOC_SETFLAGS, &flags) != 0) {
    close(folder);
    GTEST_SKIP() << "this file system has no append-only folders";
  }
  const FileState before = stateOf(at("log/out.s37"));
  ToolRun r = run({"good.s19", "log/out.s37", "0x1000"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(readFile(at("log/out.s37")) == result_) << "existing file";
  EXPECT_EQ(stateOf(at("log/out.s37")).ino, before.ino);
  r = run({"good.s19", "log/new.s37", "0x1000"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(readFile(at("log/new.s37")) == result_) << "new name";
  // Failures: the earlier file emptied with its time back, a new name
  // emptied and dated 1970, so that make runs the rule again.
  setOldTime(at("log/out.s37"));
  EXPECT_EQ(run({"late.s19", "log/out.s37", "0x1000"}).status, 1);
  EXPECT_EQ(run({"late.s19", "log/failed.s37", "0x1000"}).status, 1);
  const FileState out = stateOf(at("log/out.s37")), failed = stateOf(at("log/failed.s37"));
  EXPECT_EQ(out.content, "");
  EXPECT_EQ(out.mtime.tv_sec, 1577836800);
  EXPECT_EQ(failed.content, "");
  EXPECT_EQ(failed.mtime.tv_sec, 0);
  const std::vector<std::string> names = namesIn(at("log"));
  flags &= ~FS_APPEND_FL;
  ioctl(folder, FS_IOC_SETFLAGS, &flags);
  close(folder);
  EXPECT_EQ(names, (std::vector<std::string>{"failed.s37", "new.s37", "out.s37"}));
}

// Without /proc and without leave to link an unnamed file by its descriptor
// (Linux before 6.10, unprivileged), the new file gets its hidden name
// before the first byte is written, and the run completes.
TEST_F(Protections, WithoutProcTheHiddenNameIsChosenBeforeWriting) {
#ifdef TARNWICK_FAULT_SHIM
  if (!mayChangeTheSystem()) GTEST_SKIP() << "needs root to hide /proc";
  setEnvironment("LD_PRELOAD", TARNWICK_FAULT_SHIM);
  setEnvironment("TARNWICK_TEST_FAULT", "emptylink");
  runUnder({"unshare", "-m", "--propagation", "private", "sh", "-c",
            "mount -t tmpfs none /proc && exec \"$@\"", "sh"});
  writeFile(at("out.s37"), kEarlier);
  const std::string big = s3Records(0, kManyRecords, 16);
  const Stalled stalled = startStalled(big, {"out.s37", "0x1000"});
  const std::vector<std::string> named = leftovers();
  EXPECT_EQ(named.size(), 1u);
  close(stalled.feed);
  EXPECT_EQ(wait(stalled.pid), 0);
  EXPECT_TRUE(readFile(at("out.s37")) == lines(s3Records(0x1000, kManyRecords, 16)))
      << "output differs";
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
#else
  GTEST_SKIP() << "no fault shim in this build";
#endif
}

// A power cut right after a run (an xfs file system shut down without
// flushing): the name holds the whole result, replaced or written in place,
// never an empty file with the run's time, nor the earlier file: the run
// syncs the folder after the rename, as a durable rename does, and
// reports success only then. Also after an unrelated fsync has put
// whatever the log held on the disk.
TEST_F(Protections, APowerCutAfterARunLeavesTheWholeResult) {
  if (!mayChangeTheSystem()) GTEST_SKIP() << "needs root to mount a file system image";
  const std::string image = root_ + "/xfs.img", mount = root_ + "/xfs";
  ASSERT_EQ(mkdir(mount.c_str(), 0755), 0);
  {
    std::ofstream(image).close();
    ASSERT_EQ(truncate(image.c_str(), 320 << 20), 0);
  }
  const std::string quiet = " >/dev/null 2>&1";
  if (std::system(("mkfs.xfs -q " + image + quiet).c_str()) != 0 ||
      std::system(("mount -o loop " + image + " " + mount + quiet).c_str()) != 0) {
    GTEST_SKIP() << "xfs cannot be made or mounted here (xfsprogs, loop devices, the xfs module)";
  }
  // Unmounted however the test ends, before its folder is removed.
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{mount};
  const std::string input = s3Records(0, kManyRecords, 16);
  const std::string result = lines(s3Records(0x1000, kManyRecords, 16));
  writeFile(at("big.s19"), input);
  const struct { bool inPlace, otherSync; } cases[] = {{false, false}, {false, true}, {true, true}};
  bool mounted = true;
  for (const auto& [inPlace, otherSync] : cases) {
    SCOPED_TRACE(std::string(inPlace ? "written in place (a second hard link)" : "replaced") +
                 (otherSync ? ", an unrelated fsync after" : ""));
    if (!mounted && std::system(("mount -o loop " + image + " " + mount + quiet).c_str()) != 0) {
      FAIL() << "remounting failed";
    }
    mounted = false;
    const std::string out = mount + "/out.s37";
    std::filesystem::remove(out);
    std::filesystem::remove(mount + "/twin.s37");
    writeFile(out, kEarlier);
    if (inPlace) {
      ASSERT_EQ(link(out.c_str(), (mount + "/twin.s37").c_str()), 0);
    }
    sync();
    ASSERT_EQ(run({"big.s19", out, "0x1000"}).status, 0);
    if (otherSync) {
      writeFile(mount + "/other", "other");
      const int other = open((mount + "/other").c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_EQ(fsync(other), 0);
      close(other);
    }
    ASSERT_EQ(std::system(("xfs_io -x -c shutdown " + mount).c_str()), 0);
    ASSERT_EQ(umount(mount.c_str()), 0);
    ASSERT_EQ(std::system(("mount -o loop " + image + " " + mount + quiet).c_str()), 0);
    EXPECT_TRUE(readFile(out) == result) << "after the cut: " << sizeOf(out) << " bytes";
    umount(mount.c_str());
  }
}

// A new name is the kernel's to resolve at the moment of use too: a link
// planted there after the kernel's walk found nothing, or just before the
// new file is made, is followed only by the kernel's own open(), whose
// verdict under fs.protected_symlinks is final, and never at the end: the
// result takes a free name only by a call that fails if anything appeared
// there since. As root with another user's link, and as an unprivileged
// user with a link of its own, which the kernel follows.
TEST_F(Protections, ALinkPlantedAtANewNameIsNeverFollowedByHand) {
#ifdef TARNWICK_FAULT_SHIM
  if (!mayChangeTheSystem()) GTEST_SKIP() << "needs root to set fs.protected_symlinks";
  const Sysctl setting("protected_symlinks", "1");
  if (!setting.ok()) GTEST_SKIP() << "cannot set fs.protected_symlinks";
  // The shim where the unprivileged runner can load it too: the build
  // folder may sit where only root can go.
  const std::string shim = root_ + "/fault_shim.so";
  std::filesystem::copy_file(TARNWICK_FAULT_SHIM, shim);
  ASSERT_EQ(chmod(shim.c_str(), 0755), 0);
  setEnvironment("LD_PRELOAD", shim);
  setEnvironment("TARNWICK_TEST_PLANT", at("tmp/new.s37"));
  setEnvironment("TARNWICK_TEST_PLANT_TARGET", "../etc/created");
  setEnvironment("TARNWICK_TEST_PLANT_OWNER", std::to_string(kPlanter));
  const struct {
    const char* when;
    uid_t runner;
    const char* message;  ///< "" for a run that writes through the link
  } cases[] = {
      {"plant-after-walk", 0, "Can't open the output file: tmp/new.s37.\n"},
      {"plant-before-create", 0, "Can't write the output file: tmp/new.s37.\n"},
      {"plant-after-walk", kNobody, ""},
      {"plant-before-create", kNobody, "Can't write the output file: tmp/new.s37.\n"},
  };
  for (const auto& c : cases) {
    if (c.runner != 0) runAs(c.runner);
    SCOPED_TRACE(std::string(c.when) + (c.runner == 0 ? ", as root" : ", as nobody"));
    setEnvironment("TARNWICK_TEST_FAULT", c.when);
    std::filesystem::remove_all(at("tmp"));
    std::filesystem::remove_all(at("etc"));
    ASSERT_EQ(mkdir(at("tmp").c_str(), 01777), 0);
    ASSERT_EQ(chmod(at("tmp").c_str(), 01777), 0);
    ASSERT_EQ(mkdir(at("etc").c_str(), 0755), 0);
    ASSERT_EQ(chown(at("etc").c_str(), c.runner, c.runner), 0);
    const ToolRun r = run({"good.s19", "tmp/new.s37", "0x1000"});
    if (*c.message == '\0') {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_TRUE(readFile(at("etc/created")) == result_) << "not written through the link";
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, c.message);
      EXPECT_FALSE(exists(at("etc/created"))) << "made through a planted link";
      EXPECT_EQ(namesIn(at("etc")), std::vector<std::string>{});
    }
    EXPECT_TRUE(isSymlink(at("tmp/new.s37"))) << "the planted link is as it was";
    EXPECT_EQ(namesIn(at("tmp")), std::vector<std::string>{"new.s37"});
  }
#else
  GTEST_SKIP() << "no fault shim in this build";
#endif
}

// Another user renaming links and files over a new name in a loop while
// root relocates into it, hundreds of times: whatever wins the race, no
// run writes through a link, nothing is made where a link points, and no
// file is left beside the name.
TEST_F(Protections, LinksRenamedOverANewNameInALoopAreNeverFollowed) {
  if (!mayChangeTheSystem()) GTEST_SKIP() << "needs root to run as two users";
  const Sysctl setting("protected_symlinks", "1");
  if (!setting.ok()) GTEST_SKIP() << "cannot set fs.protected_symlinks";
  runAs(0);  // opens the working folder up for the other user to reach tmp
  ASSERT_EQ(mkdir(at("tmp").c_str(), 01777), 0);
  ASSERT_EQ(chmod(at("tmp").c_str(), 01777), 0);
  ASSERT_EQ(mkdir(at("etc").c_str(), 0755), 0);
  writeFile(at("etc/victim"), kEarlier);
  // Two of them, so that one is always at work while the other sleeps;
  // stopped however the test ends.
  struct Planters {
    std::vector<pid_t> pids;
    ~Planters() {
      for (const pid_t pid : pids) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } planters;
  for (int p = 0; p < 2; ++p) {
    const pid_t planter = fork();
    if (planter == 0) {
      if (setgid(kPlanter) != 0 || setuid(kPlanter) != 0) _exit(1);
      const std::string name = at("tmp/new.s37"), tag = std::to_string(p);
      const std::string link = at("tmp/l" + tag), file = at("tmp/f" + tag);
      // Says it is at work.
      const int started = open(at("tmp/started").c_str(), O_WRONLY | O_CREAT, 0644);
      if (started >= 0) close(started);
      // Mostly a free name that turns into a link: the window between the
      // kernel's walk and the create.
      for (unsigned i = 0;; ++i) {
        unlink(name.c_str());
        if (i % 8 == 7) {
          const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
          if (fd >= 0) close(fd);
          rename(file.c_str(), name.c_str());
        } else if (symlink(i % 2 == 0 ? "../etc/victim" : "../etc/created", link.c_str()) == 0) {
          rename(link.c_str(), name.c_str());
        }
      }
    }
    ASSERT_GT(planter, 0);
    planters.pids.push_back(planter);
  }
  for (int wait = 0; !exists(at("tmp/started")) && wait < 200; ++wait) usleep(10000);
  ASSERT_TRUE(exists(at("tmp/started"))) << "the other user cannot plant names";
  int written = 0;
  for (int round = 0; round < 300; ++round) {
    const ToolRun r = run({"good.s19", "tmp/new.s37", "0x1000"});
    ASSERT_TRUE(r.status == 0 || r.status == 1) << r.out;
    written += r.status == 0;
    ASSERT_EQ(readFile(at("etc/victim")), kEarlier) << "written through a link, round " << round;
    ASSERT_FALSE(exists(at("etc/created"))) << "made through a link, round " << round;
  }
  for (const std::string& name : namesIn(at("tmp"))) {
    EXPECT_EQ(name.find(".tarnwick-"), std::string::npos) << name << " left behind";
  }
  RecordProperty("runs that wrote a result", written);
}

// Every walk of the name racing another process (the file replaced each
// time the kernel has walked it): the run gives up after its tries and
// writes nowhere, the file on its standard input least of all.
TEST_F(Protections, AWalkThatAlwaysRacesGivesUp) {
#ifdef TARNWICK_FAULT_SHIM
  if (!kRunner.empty()) GTEST_SKIP() << "LD_PRELOAD would reach the runner";
  setEnvironment("LD_PRELOAD", TARNWICK_FAULT_SHIM);
  setEnvironment("TARNWICK_TEST_FAULT", "race");
  writeFile(at("out.s37"), kEarlier);
  writeFile(at("input.txt"), "standard input\n");
  const ToolRun r = runScript("exec \"$0\" good.s19 out.s37 0x1000 0<>input.txt");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Can't open the output file: out.s37.\n");
  EXPECT_EQ(readFile(at("input.txt")), "standard input\n");
  EXPECT_EQ(readFile(at("out.s37")), "RACED\n") << "the racing process's file";
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
#else
  GTEST_SKIP() << "no fault shim in this build";
#endif
}

// A free name that another run takes after the walk, with a file that a
// third run replaces while this one looks at it: what was looked at has no
// name left, so the name is looked at again, and the run replaces what is
// there now, as it would an earlier file.
TEST_F(Protections, ANameTakenAndReplacedMeanwhileIsLookedAtAgain) {
#ifdef TARNWICK_FAULT_SHIM
  if (!kRunner.empty()) GTEST_SKIP() << "LD_PRELOAD would reach the runner";
  setEnvironment("LD_PRELOAD", TARNWICK_FAULT_SHIM);
  setEnvironment("TARNWICK_TEST_FAULT", "taken-then-replaced");
  setEnvironment("TARNWICK_TEST_PLANT", at("out.s37"));
  const ToolRun r = run({"good.s19", "out.s37", "0x1000"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(readFile(at("out.s37")) == result_) << "not the result";
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
#else
  GTEST_SKIP() << "no fault shim in this build";
#endif
}

// A signal that arrives inside the call that makes the new file, or inside
// the one that gives the result its name, leaves no file behind: a new
// file under a hidden name is taken back, an unnamed one goes by itself,
// and a result that took the name is whole. The earlier file, or none, is
// as it was when the signal came first.
TEST_F(Protections, SignalsInsideTheCreateAndTheRenameLeaveNoFile) {
#ifdef TARNWICK_FAULT_SHIM
  if (!kRunner.empty()) GTEST_SKIP() << "LD_PRELOAD would reach the runner";
  setEnvironment("LD_PRELOAD", TARNWICK_FAULT_SHIM);
  for (const char* faults :
       {"raise-create", "tmpfile,raise-create", "raise-rename", "tmpfile,raise-rename"}) {
    for (const bool existing : {true, false}) {
      SCOPED_TRACE(std::string(faults) + (existing ? ", over an earlier file" : ", a new name"));
      setEnvironment("TARNWICK_TEST_FAULT", faults);
      std::filesystem::remove(at("out.s37"));
      if (existing) writeFile(at("out.s37"), kEarlier);
      EXPECT_EQ(run({"good.s19", "out.s37", "0x1000"}).status, 128 + SIGTERM);
      if (std::string(faults).find("rename") != std::string::npos) {
        EXPECT_TRUE(readFile(at("out.s37")) == result_) << "the named result is not whole";
      } else if (existing) {
        EXPECT_EQ(readFile(at("out.s37")), kEarlier);
      } else {
        EXPECT_FALSE(exists(at("out.s37")));
      }
      EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
  }
#else
  GTEST_SKIP() << "no fault shim in this build";
#endif
}

// The runner's own link whose file does not exist yet is written through,
// as open() writes it: the kernel makes the file it names, which gets the
// result, and the link stays a link; a failed run takes that file away
// again. A name that ends in a slash, or none at all, is refused and makes
// nothing.
TEST_F(Protections, AnOwnLinkToANewFileGetsTheResult) {
  ASSERT_EQ(mkdir(at("build").c_str(), 0755), 0);
  ASSERT_EQ(symlink("build/app.s37", at("app.s37").c_str()), 0);
  ToolRun r = run({"good.s19", "app.s37", "0x1000"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(readFile(at("build/app.s37")) == result_) << "not written through the link";
  EXPECT_TRUE(isSymlink(at("app.s37")));

  std::filesystem::remove(at("build/app.s37"));
  r = run({"late.s19", "app.s37", "0x1000"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(isSymlink(at("app.s37")));
  EXPECT_EQ(namesIn(at("build")), std::vector<std::string>{});

  for (const char* name : {"new.s37/", ""}) {
    SCOPED_TRACE(name);
    r = run({"good.s19", name, "0x1000"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Can't open the output file: " + std::string(name) + ".\n");
  }
  EXPECT_EQ(namesIn(dir_), (std::vector<std::string>{"app.s37", "build", "good.s19", "late.s19"}));
}

}  // namespace
