// File names a user can type, through the real executable: every script,
// folders, long paths, and look-alikes that must never be taken for another
// file. They matter most on Windows (under wine); natively they must work too.
#include "tests/cli_fixture.h"

namespace {

using namespace cli;

const std::string kInput = "S0030000FC\nS107000001020304EE\nS9030000FC\n";
const std::string kOutput = "S0030000FC\nS107100001020304DE\nS9030000FC\n";

class Names : public Cli {
 protected:
  /// Makes the folders on the way to `path`, relative to the working folder.
  void makeFolders(const std::string& path) {
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      mkdir(at(path.substr(0, slash)).c_str(), 0700);
    }
  }
};

TEST_F(Names, EveryScriptWorksInFilesFoldersAndMessages) {
  const std::string longFolder = std::string(120, 'l') + "/" + std::string(120, 'm') + "/";
  const struct {
    const char* what;
    std::string stem;  // input `stem`.s19, output `stem`.s37
  } cases[] = {
      {"Latin-1", "données-éàü"},
      {"Cyrillic", "прошивка"},
      {"Greek", "υλικολογισμικό"},
      {"CJK", "固件映像"},
      {"emoji", "firmware-🚀"},
      {"a folder with such a name", "папка-フォルダ/образ"},
      {"a path past 260 characters", longFolder + "固件-" + std::string(40, 'x')},
  };
  ASSERT_GT(cases[6].stem.size(), 260u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    makeFolders(c.stem);
    const std::string input = c.stem + ".s19", output = c.stem + ".s37";
    writeFile(at(input), kInput);

    ToolRun r = run({input, output, "0x1000"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readFile(at(output)), lines(kOutput));

    // The name comes back in messages as the same UTF-8 bytes, and the
    // same-file check knows it.
    r = run({input, input});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Input and output are the same file: " + input + ".\n");
    EXPECT_EQ(readFile(at(input)), kInput);

    r = run({c.stem + "-missing.s19", output});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\nCan't open the source file: " + c.stem + "-missing.s19.\n");
  }
}

TEST_F(Names, FullWidthLookAlikesAreOtherFiles) {
  writeFile(at("in.s19"), kInput);
  writeFile(at("victim.s19"), "keep me\n");
  writeFile(at("what.s19"), kInput);

  ToolRun r = run({"in.s19", "ｖｉｃｔｉｍ.s19", "0x1000"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(at("victim.s19")), "keep me\n");
  EXPECT_EQ(readFile(at("ｖｉｃｔｉｍ.s19")), lines(kOutput));

  r = run({"ｗｈａｔ.s19", "out.s37"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nCan't open the source file: ｗｈａｔ.s19.\n");
  EXPECT_FALSE(exists(at("out.s37")));
}

}  // namespace
