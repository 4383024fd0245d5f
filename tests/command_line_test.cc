// What the command line asks for, before anything is opened.
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "hex/hex.h"

namespace tarnwick {
namespace {

TEST(ParseCommandLine, ArgumentCountsAndTheAddress) {
  const struct {
    std::vector<const char*> args;  // after the program's name
    Action action;
    std::optional<uint32_t> targetAddr;
    bool slashHelp = false;
  } cases[] = {
      {{}, Action::help, 0},
      {{"in.s19"}, Action::usageError, 0},
      // Options only alone; anything else alone stays a usage error.
      {{"--help"}, Action::helpOption, 0},
      {{"-h"}, Action::helpOption, 0},
      {{"--version"}, Action::version, 0},
      {{"-V"}, Action::version, 0},
      {{"/?"}, Action::usageError, 0},
      {{"/?"}, Action::helpOption, 0, true},
      {{"--HELP"}, Action::usageError, 0},
      {{"-v"}, Action::usageError, 0},
      {{"--version=2"}, Action::usageError, 0},
      {{"in.s19", "out.s19"}, Action::relocate, 0},
      {{"in.s19", "out.s19", "0x08000000"}, Action::relocate, 0x08000000},
      {{"in.s19", "out.s19", "0X1a2B"}, Action::relocate, 0x1A2B},
      // A refused address is still a run: it is reported once the files are open.
      {{"in.s19", "out.s19", "1000"}, Action::relocate, std::nullopt},
      {{"in.s19", "out.s19", "0xFFFFFFFF"}, Action::relocate, std::nullopt},
      {{"in.s19", "out.s19", ""}, Action::relocate, std::nullopt},
      {{"in.s19", "out.s19", "0x10", "extra"}, Action::usageError, 0},
      {{"in.s19", "out.s19", "0x10", "extra", "more"}, Action::usageError, 0},
      // Names are names, whatever they look like.
      {{"--help", "-h"}, Action::relocate, 0},
      {{"--version", "out.s19", "0x10"}, Action::relocate, 0x10},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv{"tarnwick"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(testing::Message()
                 << c.args.size() << " arguments" << (c.args.empty() ? "" : ", first ")
                 << (c.args.empty() ? "" : c.args[0]));
    const Command command =
        parseCommandLine(static_cast<int>(argv.size()), argv.data(), c.slashHelp);
    EXPECT_EQ(command.action, c.action);
    if (c.action != Action::relocate) {
      EXPECT_EQ(command.inputName, nullptr);
      continue;
    }
    EXPECT_STREQ(command.inputName, argv[1]);
    EXPECT_STREQ(command.outputName, argv[2]);
    EXPECT_EQ(command.targetAddr, c.targetAddr);
  }
}

}  // namespace
}  // namespace tarnwick
