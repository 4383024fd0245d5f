// The little the front end needs to know about files and consoles beyond
// stdio. Each platform has its own half: files-posix.cc, files-win32.cc.
#pragma once

#include <cstdio>

#include "srec/io.h"

namespace tarnwick {

/// The platform's line end for text files: CR LF on Windows, LF elsewhere.
LineEnd platformLineEnd();

/// True when `path` names the file that `open` reads or writes, also
/// through a hard or symbolic link. False when `path` does not exist.
bool isSameFile(std::FILE* open, const char* path);

/// True when `stream` is a terminal or console.
bool isTerminal(std::FILE* stream);

/// Where the messages of a run go: standard output, unless that is the
/// input or the output file itself (an output of /dev/stdout, or standard
/// output appended to the input); then standard error, so that messages
/// never mix with the data.
std::FILE* messageStream(const char* inputName, const char* outputName);

/// Makes sure standard input, output and error are open, on /dev/null if
/// need be, so that no file the run opens can take their place and receive
/// its messages.
void holdStandardStreams();

/// On Windows, shows text in a console as UTF-8, the code page every
/// message and file name is in, until restoreConsole() or the end of the
/// process. Does nothing elsewhere, or without a console.
void useUtf8Console();

/// Gives the console back the code page it had; safe from any thread.
void restoreConsole();

/// Ignores SIGPIPE: a reader that goes away shows up as a failed write.
void ignoreBrokenPipes();

}  // namespace tarnwick
