#include "cli/platform.h"

namespace tarnwick {

namespace {

bool isOneOf(std::FILE* stream, const char* inputName, const char* outputName) {
  return !isTerminal(stream) && (isSameFile(stream, inputName) || isSameFile(stream, outputName));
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
