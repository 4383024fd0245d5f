#include "cli/platform.h"

namespace tarnwick {

namespace {

bool isDash(const char* name) { return name[0] == '-' && name[1] == '\0'; }

/// Whether `stream` carries the run's data: a file named as its input or
/// output, or standard output when the output is "-".
bool isOneOf(std::FILE* stream, const char* inputName, const char* outputName) {
  if (isTerminal(stream)) return false;
  if (isDash(outputName) && (stream == stdout || isSameStream(stream, stdout))) return true;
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
