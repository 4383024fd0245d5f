// The output name is the kernel's to resolve: whatever open() would refuse
// under fs.protected_symlinks, protected_regular and protected_fifos, a run
// refuses; whatever it reaches (descriptor links of /proc, a mount point,
// an append-only folder, a system without /proc) a run writes; and a
// result that takes the name is on the disk first. Through the real
// executable, as root and as an unprivileged user; POSIX only.
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "tests/cli_files.h"

namespace {

using namespace cli;

// A user who plants names.
constexpr uid_t kPlanter = kOther;

/// Sets fs.`name` for the test's time and puts it back.
class Sysctl {
 public:
  Sysctl(const std::string& name, const std::string& value) : path_("/proc/sys/fs/" + name) {
    was_ = readFile(path_);
    std::ofstream out(path_);
    ok_ = !was_.empty() && (out << value << '\n').flush().good();
  }
  ~Sysctl() {
    if (!was_.empty()) std::ofstream(path_) << was_;
  }
  bool ok() const { return ok_; }

 private:
  std::string path_, was_;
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
// flushing, after an unrelated fsync has put the rename on its log): the
// name holds the whole result, replaced or written in place, never an
// empty file with the run's time.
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
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "written in place (a second hard link)" : "replaced");
    if (inPlace && std::system(("mount -o loop " + image + " " + mount + quiet).c_str()) != 0) {
      FAIL() << "remounting failed";
    }
    const std::string out = mount + "/out.s37";
    std::filesystem::remove(out);
    std::filesystem::remove(mount + "/twin.s37");
    writeFile(out, kEarlier);
    if (inPlace) {
      ASSERT_EQ(link(out.c_str(), (mount + "/twin.s37").c_str()), 0);
    }
    sync();
    ASSERT_EQ(run({"big.s19", out, "0x1000"}).status, 0);
    writeFile(mount + "/other", "other");
    const int other = open((mount + "/other").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(fsync(other), 0);
    close(other);
    ASSERT_EQ(std::system(("xfs_io -x -c shutdown " + mount).c_str()), 0);
    ASSERT_EQ(umount(mount.c_str()), 0);
    ASSERT_EQ(std::system(("mount -o loop " + image + " " + mount + quiet).c_str()), 0);
    EXPECT_TRUE(readFile(out) == result) << "after the cut: " << sizeOf(out) << " bytes";
    umount(mount.c_str());
  }
}

}  // namespace
