// File names a user can type, through the real executable: every script,
// folders, long paths, and look-alikes that must never be taken for another
// file. They matter most on Windows (under wine); natively they must work too.
#include <filesystem>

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

// A name's control characters, and bytes that are no UTF-8, are shown as
// \xHH in every message, so that none can retitle or clear a terminal or
// forge a line; a backslash and all else stay as they are.
TEST_F(Names, ControlCharactersAreShownEscaped) {
  const struct {
    const char* what;
    std::string name;
    std::string shown;
    bool notUtf8 = false;  ///< Windows cannot be given such a name
  } cases[] = {
      {"a terminal's title and a clear screen", "\x1B]2;owned\x07\x1B[2Jx.s19",
       "\\x1B]2;owned\\x07\\x1B[2Jx.s19"},
      {"a forged line", "a.s19\nS-record has gaps", "a.s19\\x0AS-record has gaps"},
      {"DEL, tab and carriage return", "d\x7F\t\r.s19", "d\\x7F\\x09\\x0D.s19"},
      {"C1 controls in UTF-8, CSI among them",
       "c\xC2\x9B"
       "2J\xC2\x80\xC2\x9F.s19",
       "c\\xC2\\x9B2J\\xC2\\x80\\xC2\\x9F.s19"},
      {"a backslash, UTF-8 and U+00A0 stay", "back\\slash-é\xC2\xA0.s19",
       "back\\slash-é\xC2\xA0.s19"},
      {"four-byte UTF-8 stays", "\xF0\x9F\x98\x80.s19", "\xF0\x9F\x98\x80.s19"},
      {"lone C1 bytes, as an 8-bit terminal takes them",
       "c\x9B"
       "2J\x85.s19",
       "c\\x9B2J\\x85.s19", true},
      {"bytes that are no UTF-8: cut short, overlong, a surrogate, past U+10FFFF",
       "a\xE2\x82z\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80\xFF.s19",
       "a\\xE2\\x82z\\xC0\\xAF\\xED\\xA0\\x80\\xF4\\x90\\x80\\x80\\xFF.s19", true},
  };
  writeFile(at("in.s19"), kInput);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (kWindowsTool && c.notUtf8) continue;
    ToolRun r = run({c.name, "out.s37"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\nCan't open the source file: " + c.shown + ".\n");
    r = run({"in.s19", "missing/" + c.name});
    EXPECT_EQ(r.out, "Can't open the output file: missing/" + c.shown + ".\n");
    if (kWindowsTool) continue;  // no such names on Windows
    writeFile(at(c.name), kInput);
    r = run({c.name, c.name});
    EXPECT_EQ(r.out, "Input and output are the same file: " + c.shown + ".\n");
    std::filesystem::remove(at(c.name));
  }
}

// Messages of any length are printed whole, across the size the tool words
// them in on its stack.
TEST_F(Names, LongMessagesArePrintedWhole) {
  const std::string before = "\nCan't open the source file: ", after = ".\n";
  for (const std::size_t length : {4095u, 4096u, 4097u}) {
    SCOPED_TRACE(length);
    std::string name;
    while (name.size() + 8 < length - before.size() - after.size()) name += "nowhere/";
    name += std::string(length - before.size() - after.size() - name.size(), 'x');
    const ToolRun r = run({name, "out.s37"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.size(), length);
    EXPECT_EQ(r.out, before + name + after);
  }
}

}  // namespace
