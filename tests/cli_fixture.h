// The real executable in a temporary folder. TARNWICK_TOOL names another
// executable to test, TARNWICK_RUNNER a program to run it with (such as
// wine), TARNWICK_LINE_END=crlf the line end its output files use.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace cli {

inline std::string env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

inline const std::string kTool = env("TARNWICK_TOOL", TARNWICK_DEFAULT_TOOL);
inline const std::string kRunner = env("TARNWICK_RUNNER", "");
inline const bool kCrlf = env("TARNWICK_LINE_END", "lf") == "crlf";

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
    ASSERT_EQ(std::system(("rm -rf '" + root_ + "'").c_str()), 0);
  }

  /// Path of a file in the working folder.
  std::string at(const std::string& name) const { return dir_ + "/" + name; }

  /// Runs the tool in the working folder with `args`, file names relative.
  ToolRun run(const std::vector<std::string>& args) {
    const std::string outPath = root_ + "/stdout", errPath = root_ + "/stderr";
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(126);
      if (!freopen(outPath.c_str(), "wb", stdout) || !freopen(errPath.c_str(), "wb", stderr)) _exit(126);
      std::vector<std::string> words;
      if (!kRunner.empty()) words.push_back(kRunner);
      words.push_back(kTool);
      words.insert(words.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    ToolRun r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.out = readFile(outPath);
    // Windows writes its console text with CR LF; the words are what count.
    if (kCrlf) {
      for (std::size_t at; (at = r.out.find("\r\n")) != std::string::npos;) r.out.erase(at, 1);
    }
    r.err = readFile(errPath);
    // Nothing goes to standard error (a runner such as wine may chatter).
    if (kRunner.empty()) {
      EXPECT_EQ(r.err, "");
    }
    return r;
  }

  bool workFolderIsEmpty() {
    return std::system(("test -z \"$(ls -A '" + dir_ + "')\"").c_str()) == 0;
  }

  std::string root_, dir_;
};

}  // namespace cli
