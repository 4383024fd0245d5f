// What the tests of a run's output share: generated records, file states,
// and runs stalled halfway.
#pragma once

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "tests/cli_fixture.h"
#include "tests/records.h"

namespace cli {

/// `count` S3 records of 16 bytes from `first`, each `step` after the last.
inline std::string s3Records(uint32_t first, int count, uint32_t step) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    const uint32_t addr = first + static_cast<uint32_t>(i) * step;
    text += records::record('3', addr, records::bytes(16, static_cast<unsigned>(i))) + "\n";
  }
  return text;
}

/// The gap warnings for `s3Records(first, count, step)` after relocation.
inline std::string gapWarnings(uint32_t first, int count, uint32_t step) {
  std::string text;
  char line[96];
  for (int i = 1; step != 16 && i < count; ++i) {
    const uint32_t addr = first + static_cast<uint32_t>(i) * step;
    std::snprintf(line, sizeof line,
                  "S-record has gaps: sAddr=0x%" PRIx32 ", lastAddr=0x%" PRIx32 ", lastLen=0x10\n",
                  addr, addr - step);
    text += line;
  }
  return text;
}

// More than the tool's 1 MiB blocks, so that output is written before the
// end of the input.
constexpr int kManyRecords = 70000;

inline const std::string kBadTail = "S10700X001020304EE\n";

/// What an earlier run left at the output's name.
inline const std::string kEarlier = "an earlier result\n";

/// An owner and group other than ours, for the cases run as root.
constexpr uid_t kOther = 4321;

/// Who runs the tool where root would pass every permission check.
constexpr uid_t kNobody = 65534;

/// The names in `folder`, sorted.
inline std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline int openFile(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0) << path;
  return fd;
}

inline off_t sizeOf(const std::string& path) {
  struct stat s;
  return stat(path.c_str(), &s) == 0 ? s.st_size : -1;
}

inline bool isSymlink(const std::string& path) {
  struct stat s;
  return lstat(path.c_str(), &s) == 0 && S_ISLNK(s.st_mode);
}

/// Everything readable from `fd` up to its end.
inline std::string drain(int fd) {
  std::string text;
  char chunk[65536];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;)
    text.append(chunk, static_cast<std::size_t>(n));
  return text;
}

/// What a file is and holds: a failed run must leave all of it as it was.
struct FileState {
  std::string content;
  ino_t ino = 0;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  nlink_t links = 0;
  struct timespec mtime {};
};

inline FileState stateOf(const std::string& path) {
  FileState state;
  struct stat s;
  if (stat(path.c_str(), &s) != 0) return state;
  state = {readFile(path), s.st_ino, s.st_mode, s.st_uid, s.st_gid, s.st_nlink, s.st_mtim};
  return state;
}

inline void expectSameState(const FileState& before, const FileState& after) {
  EXPECT_TRUE(after.content == before.content) << "content differs: " << after.content.size()
                                               << " bytes, " << before.content.size() << " before";
  EXPECT_EQ(after.ino, before.ino);
  EXPECT_EQ(after.mode, before.mode);
  EXPECT_EQ(after.uid, before.uid);
  EXPECT_EQ(after.gid, before.gid);
  EXPECT_EQ(after.links, before.links);
  EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec);
  EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec);
}

/// A time well before any run: 2020-01-01.
inline void setOldTime(const std::string& path) {
  const struct timespec times[2] = {{1577836800, 0}, {1577836800, 0}};
  EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

/// Bytes the process `pid` has written so far, as the kernel counts them.
inline long long bytesWritten(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return -1;
}

class Integrity : public Cli {
 protected:
  /// /dev/null for a spawned tool's console, closed with the test.
  int nullFd() {
    nulls_.push_back(openFile("/dev/null", O_WRONLY));
    return nulls_.back();
  }
  void TearDown() override {
    for (int fd : nulls_) close(fd);
    Cli::TearDown();
  }

  /// A run reading `input` from the FIFO in.fifo, which is fed and then
  /// stalls with the run halfway, more than one block of output written.
  struct Stalled {
    pid_t pid;
    int feed;  ///< the FIFO's write end, to close once the run has ended
  };
  Stalled startStalled(const std::string& input, std::vector<std::string> args) {
    if (!exists(at("in.fifo"))) {
      EXPECT_EQ(mkfifo(at("in.fifo").c_str(), 0600), 0);
    }
    args.insert(args.begin(), "in.fifo");
    const pid_t pid = spawn(args, nullFd(), nullFd());
    const int feed = openFile(at("in.fifo"), O_WRONLY);
    EXPECT_EQ(write(feed, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    for (int tries = 0; bytesWritten(pid) < (1 << 20) && tries < 2000; ++tries) usleep(10000);
    EXPECT_GE(bytesWritten(pid), 1 << 20);
    return {pid, feed};
  }

  std::vector<int> nulls_;
};

}  // namespace cli
