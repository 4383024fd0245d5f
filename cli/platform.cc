#include "cli/platform.h"

#include "cli/command_line.h"

namespace tarnwick {

namespace {

/// Whether `stream` carries the run's data: a file named as its input or
/// output, or standard output when the output is "-".
bool isOneOf(std::FILE* stream, const char* inputName, const char* outputName) {
  if (isTerminal(stream)) return false;
  if (namesStandardStream(outputName) && (stream == stdout || isSameStream(stream, stdout)))
    return true;
  return isSameFile(stream, inputName) || isSameFile(stream, outputName);
}

}  // namespace

std::FILE* messageStream(const char* inputName, const char* outputName) {
  if (!isOneOf(stdout, inputName, outputName)) return stdout;
  if (isOneOf(stderr, inputName, outputName)) return nullptr;
  // Buffered as standard output would be: gap warnings may be many.
  std::setvbuf(stderr, nullptr, isTerminal(stderr) ? _IOLBF : _IOFBF, BUFSIZ);
  return stderr;
}

}  // namespace tarnwick
