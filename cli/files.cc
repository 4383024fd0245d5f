#include "cli/files.h"

namespace tarnwick {

std::FILE* messageStream(const char* inputName, const char* outputName) {
  if (!isSameFile(stdout, inputName) && !isSameFile(stdout, outputName)) return stdout;
  // Buffered as standard output would be: gap warnings may be many.
  std::setvbuf(stderr, nullptr, isTerminal(stderr) ? _IOLBF : _IOFBF, BUFSIZ);
  return stderr;
}

}  // namespace tarnwick
