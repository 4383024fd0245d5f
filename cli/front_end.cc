#include "cli/front_end.h"

#include <cinttypes>
#include <cstdio>

#include "cli/files.h"
#include "cli/output_guard.h"
#include "hex/hex.h"
#include "srec/pass.h"

namespace tarnwick {

namespace {

void printHelp() {
  std::printf("Quorlane \t V2.00 19Nov2001\n");
  std::printf("Copyright (c) 2026 The tarnwick authors\n\n");
  std::printf("tarnwick 'Quorlane' moves code at first address\n");
  std::printf("found in S-Record file to given address on command line. tarnwick\n");
  std::printf("quits at first line of input file in which the address doesn't\n");
  std::printf("follow in sequence to that of the previous line.\n");
  std::printf("It works for all types of S-Records.\n\n");
  std::printf("Usage: tarnwick inputFilename outputFilename [address]\n\n");
  std::printf("  where\n\n");
  std::printf("      inputFilename = S-Record containing original code\n");
  std::printf("     outputFilename = S-Record to contain relocated code\n");
  std::printf("            address = \"0x????\" 8, 16, or 32 bit hex address of\n");
  std::printf("                      relocated code (default = 0)\n\n");
}

void printUsageError() {
  std::printf("Wrong number of input arguments!\n");
  std::printf("Usage: tarnwick [s-record file] [version string] [output s-record file]\n");
}

/// Words a failed pass. The line counts from 1 by line feeds.
void printPassFailure(std::FILE* console, const PassResult& result, const char* inputName,
                      const char* outputName) {
  const auto line = static_cast<unsigned long long>(result.line);
  switch (result.status) {
    case PassStatus::ok:
      break;
    case PassStatus::readError:
      std::fprintf(console, "Can't read the source file: %s.\n", inputName);
      break;
    case PassStatus::writeError:
      std::fprintf(console, "Can't write the output file: %s.\n", outputName);
      break;
    case PassStatus::malformedRecord:
      std::fprintf(console, "Malformed S-record at line %llu.\n", line);
      break;
    case PassStatus::addressTooWide:
      std::fprintf(console, "Relocated address 0x%x does not fit the S-record at line %llu.\n",
                   static_cast<unsigned>(result.sAddr), line);
      break;
  }
}

int relocateFile(const char* inputName, const char* outputName, const char* address) {
  std::FILE* const console = messageStream(inputName, outputName);
  // Binary mode on every platform: the pass treats CR as white space and
  // Ctrl-Z as the end of the input, and writes the platform's line end.
  std::FILE* input = std::fopen(inputName, "rb");
  if (input == nullptr) {
    std::fprintf(console, "\nCan't open the source file: %s.\n", inputName);
    return kExitFailure;
  }
  // Opening the output empties it: never do that to the input.
  if (isSameFile(input, outputName)) {
    std::fprintf(console, "Input and output are the same file: %s.\n", outputName);
    std::fclose(input);
    return kExitFailure;
  }
  std::FILE* output = std::fopen(outputName, "wb");
  if (output == nullptr) {
    std::fprintf(console, "Can't open the output file: %s.\n", outputName);
    std::fclose(input);
    return kExitFailure;
  }
  uint32_t targetAddr = 0;
  if (address != nullptr) {
    targetAddr = parseHexAddress(address);
    if (targetAddr == kBadAddress) {
      // Nothing written yet: the output stays, empty.
      std::fprintf(console, "Address should be in Hex format: 0x????\n");
      std::fclose(input);
      std::fclose(output);
      return kExitFailure;
    }
  }

  // The pass reads and writes in large blocks of its own; stdio buffering
  // would only add copies and split reads.
  std::setvbuf(input, nullptr, _IONBF, 0);
  std::setvbuf(output, nullptr, _IONBF, 0);
  guardOutput(output, outputName);
  PassResult result = runRelocation(fileSource(input), fileSink(output), targetAddr, console);
  std::fclose(input);
  if (std::fclose(output) != 0 && result.status == PassStatus::ok) {
    result.status = PassStatus::writeError;
  }
  if (result.status == PassStatus::ok) {
    keepOutput();
    return kExitOk;
  }
  // What was written is incomplete: leave nothing that looks like a result.
  discardOutput();
  printPassFailure(console, result, inputName, outputName);
  return kExitFailure;
}

}  // namespace

int runCommandLine(int argc, char** argv) {
  holdStandardStreams();
  ignoreBrokenPipes();
  useUtf8Console();
  if (argc == 1) {
    printHelp();
    return kExitOk;
  }
  if (argc != 3 && argc != 4) {
    printUsageError();
    return kExitUsage;
  }
  return relocateFile(argv[1], argv[2], argc == 4 ? argv[3] : nullptr);
}

}  // namespace tarnwick
