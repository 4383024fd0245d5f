// The real executable in a temporary folder. TARNWICK_TOOL names another
// executable to test, TARNWICK_RUNNER a program to run it with and its
// arguments (such as wine, or qemu-aarch64 -L /usr/aarch64-linux-gnu),
// TARNWICK_LINE_END=crlf the line end its output files use.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace cli {

inline std::string env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

inline const std::string kTool = env("TARNWICK_TOOL", TARNWICK_DEFAULT_TOOL);
inline const std::string kRunner = env("TARNWICK_RUNNER", "");
inline const bool kCrlf = env("TARNWICK_LINE_END", "lf") == "crlf";
/// The tool is the Windows build (under wine), which has no POSIX paths,
/// signals or descriptors to test.
inline const bool kWindowsTool = kCrlf;

/// `text` with each LF as the tool's line end in output files.
inline std::string lines(std::string text) {
  if (!kCrlf) return text;
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

/// Console text with Windows' CR LF read as LF: the words are what count.
inline std::string withoutCr(std::string text) {
  if (!kCrlf) return text;
  for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  return text;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline bool exists(const std::string& path) {
  struct stat s;
  return lstat(path.c_str(), &s) == 0;
}

/// Closes every descriptor from `first` up, as a shell's child has none but
/// its standard streams.
inline void closeFrom(int first) {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, first, ~0U, 0) == 0) return;
#endif
  for (int fd = first; fd < 4096; ++fd) close(fd);
}

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

class Cli : public testing::Test {
 protected:
  void SetUp() override {
    std::string base = env("TMPDIR", "/tmp") + "/tarnwick-cli-XXXXXX";
    ASSERT_NE(mkdtemp(base.data()), nullptr);
    root_ = base;
    dir_ = root_ + "/work";
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
  }
  void TearDown() override {
    chmod(dir_.c_str(), 0700);
    std::error_code error;
    std::filesystem::remove_all(root_, error);
    ASSERT_FALSE(error) << error.message();
  }

  /// Path of a file in the working folder.
  std::string at(const std::string& name) const { return dir_ + "/" + name; }

  /// Starts the tool in the working folder with `args`, file names relative,
  /// its standard output and error on `out` and `err` (closed when -1) and
  /// standard input on /dev/null (closed when `closeIn`), under `limits`
  /// (resource, value) and with no core dumps.
  pid_t spawn(const std::vector<std::string>& args, int out, int err, bool closeIn = false,
              const std::vector<std::pair<int, rlim_t>>& limits = {}) {
    std::vector<std::string> words = wrapper_;
    // The runner may come with arguments of its own, separated by spaces.
    std::istringstream runner(runner_);
    for (std::string word; runner >> word;) words.push_back(word);
    if (!tool_.empty()) words.push_back(tool_);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(126);
      // Standard input: the file the test feeds, else an empty one of the
      // test's own.
      const int in = open(input_.empty() ? (root_ + "/nothing").c_str() : input_.c_str(),
                          O_RDONLY | O_CREAT, 0600);
      for (const auto& [from, to] : {std::pair{closeIn ? -1 : in, 0}, {out, 1}, {err, 2}}) {
        if (from < 0) {
          close(to);
        } else if (dup2(from, to) < 0) {
          _exit(126);
        }
      }
      // Nothing else inherited: descriptor limits count from 3 up.
      closeFrom(3);
      // Let the tool see the signals as a shell would start it.
      for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      struct rlimit noCore {
        0, 0
      };
      setrlimit(RLIMIT_CORE, &noCore);
      for (const auto& [resource, value] : limits) {
        struct rlimit limit {
          value, value
        };
        if (setrlimit(resource, &limit) != 0) _exit(125);
      }
      for (const auto& [name, value] : environment_) setenv(name.c_str(), value.c_str(), 1);
      if (user_ != 0 && (setgroups(0, nullptr) != 0 || setgid(user_) != 0 || setuid(user_) != 0)) {
        _exit(125);
      }
      execvp(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }

  /// Waits for a spawned tool: its exit status, or 128 plus the signal that
  /// ended it, as a shell reports it.
  static int wait(pid_t pid) {
    int wstatus = 0;
    if (waitpid(pid, &wstatus, 0) != pid) return -1;
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  }

  /// Runs the tool with `args`, its standard output on `stdoutPath` (opened
  /// with `flags`) and its standard error collected.
  ToolRun runWith(const std::vector<std::string>& args, const std::string& stdoutPath,
                  int flags = O_WRONLY | O_CREAT | O_TRUNC) {
    const std::string errPath = root_ + "/stderr";
    const int out = open(stdoutPath.c_str(), flags | O_CLOEXEC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(out, 0) << stdoutPath;
    EXPECT_GE(err, 0);
    ToolRun r;
    r.status = wait(spawn(args, out, err));
    close(out);
    close(err);
    r.out = withoutCr(readFile(stdoutPath));
    r.err = withoutCr(readFile(errPath));
    return r;
  }

  /// Runs the tool with `args` and its console in files. Nothing may go to
  /// standard error, under a runner too, so it must be quiet (wine with
  /// WINEDEBUG=-all and its prefix made).
  ToolRun run(const std::vector<std::string>& args) {
    ToolRun r = runWith(args, root_ + "/stdout");
    EXPECT_EQ(r.err, "");
    return r;
  }

  bool workFolderIsEmpty() const { return std::filesystem::is_empty(dir_); }

  /// The new files a run left in the working folder under the hidden name it
  /// writes them under: ".NAME.tarnwick-XXXXXX".
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names = hiddenFiles();
    // Under wine a killed process's handles are closed by wine's server once
    // it sees the process gone, and its delete-on-close with them: a moment
    // after the process has ended.
    for (int wait = 0; kWindowsTool && !names.empty() && wait < 40; ++wait) {
      usleep(50000);
      names = hiddenFiles();
    }
    return names;
  }

  std::vector<std::string> hiddenFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".tarnwick-") != std::string::npos) names.push_back(name);
    }
    return names;
  }

  /// Runs the tool as `user` (uid and gid alike) from now on; as root, the
  /// working folder is then opened up for it to enter, and the tool copied
  /// there: the build folder may sit where only root can go. 0: as
  /// ourselves.
  void runAs(uid_t user) {
    user_ = user;
    chmod(root_.c_str(), 0755);
    chmod(dir_.c_str(), 0755);
    if (user == 0 || tool_ != kTool) return;
    const std::string copy = root_ + "/tool";
    std::filesystem::copy_file(kTool, copy);
    chmod(copy.c_str(), 0755);
    tool_ = copy;
  }

  /// Starts each run under `command` and its arguments (such as unshare),
  /// which end by running what follows them; with `runner` in place of
  /// TARNWICK_RUNNER.
  void runUnder(std::vector<std::string> command, const std::string& runner = kRunner) {
    wrapper_ = std::move(command);
    runner_ = runner;
  }

  /// Feeds the file `path` to the runs that follow as their standard input.
  void feedStandardInput(const std::string& path) { input_ = path; }

  /// Sets `name` to `value` in the environment of the runs that follow.
  void setEnvironment(const std::string& name, const std::string& value) {
    environment_.emplace_back(name, value);
  }

  std::string root_, dir_;
  std::string tool_ = kTool;
  std::string runner_ = kRunner;
  std::vector<std::string> wrapper_;
  uid_t user_ = 0;
  std::vector<std::pair<std::string, std::string>> environment_;
  std::string input_;  ///< standard input of the runs; empty: an empty file
};

}  // namespace cli
