// The platform choices of the front end: its line end, help option, and what
// it needs to know about files and consoles beyond stdio. Each platform has
// its own half: platform-posix.cc, platform-win32.cc.
#pragma once

#include <cstdio>

#include "srec/io.h"

namespace tarnwick {

/// The platform's line end for text files: CR LF on Windows, LF elsewhere.
LineEnd platformLineEnd();

/// True where "/?" asks a program for help: on Windows.
bool slashQuestionIsHelp();

/// True when `path` names the file that `open` reads or writes, also
/// through a hard or symbolic link. False when `path` does not exist. On
/// POSIX also when the two agree on inode number, size, modification and
/// change time to the nanosecond but not on the device: one file shown
/// under two devices, as overlayfs, NFS and FUSE loop-back mounts can.
bool isSameFile(std::FILE* open, const char* path);

/// Opens the file named `path` for reading, in binary mode; null when it
/// cannot.
std::FILE* openInput(const char* path);

/// Standard input as a stream of its own, in binary mode (closing it
/// leaves the process's standard input open); null when it was closed
/// when the tool started.
std::FILE* openStandardInput();

/// True when standard output was closed when the tool started: "-" then
/// names no output.
bool standardOutputWasClosed();

/// True when `a` and `b` are open on one regular file.
bool isSameStream(std::FILE* a, std::FILE* b);

/// False for what opens but cannot be read as a file: a folder.
bool isReadableFile(std::FILE* open);

/// True when `stream` is a terminal or console.
bool isTerminal(std::FILE* stream);

/// Where the messages of a run go: standard output, unless that is the
/// input or the output file itself (an output of /dev/stdout, or standard
/// output appended to the input); then standard error, unless that is one
/// of them too; then nowhere (null): messages never meet data. A terminal
/// is no data: messages are shown there as usual.
std::FILE* messageStream(const char* inputName, const char* outputName);

/// Makes sure standard input, output and error are open, so that no file
/// the run opens can take their place and receive its messages. One that
/// was closed is held by a placeholder that reads nothing and writes
/// nothing (on POSIX the read end of an emptied pipe). False when a
/// placeholder could not be made: the run must not open files.
bool holdStandardStreams();

/// Standard output when it is open, else standard error when that is, else
/// null.
std::FILE* openConsole();

/// True when `path` leads to a standard stream that was closed when the
/// program started (/dev/stdout after `>&-`, /proc/self/fd/0 after `<&-`):
/// such a name is a file that cannot be opened.
bool namesClosedStandardStream(const char* path);

/// On Windows, shows text in a console as UTF-8, the code page every
/// message and file name is in, until restoreConsole() or the end of the
/// process. Does nothing elsewhere, or without a console.
void useUtf8Console();

/// Gives the console back the code page it had; safe from any thread.
void restoreConsole();

/// Ignores SIGPIPE and SIGXFSZ: a reader that goes away and a file-size
/// limit show up as failed writes, not as a silent end.
void ignoreWriteSignals();

}  // namespace tarnwick
