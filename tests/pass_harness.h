// Runs the pass over text in memory, with its gap warnings worded as the
// tool words them.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "messages/messages.h"
#include "srec/io.h"
#include "srec/pass.h"
#include "tests/memory_io.h"

namespace tarnwick {

/// What `print` writes to a console, captured.
template <typename Print>
std::string captureConsole(Print&& print) {
  std::FILE* console = std::tmpfile();
  if (console == nullptr) return "(no temporary file for the console)";
  print(console);
  std::rewind(console);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, console)) > 0;) {
    text.append(buffer, n);
  }
  std::fclose(console);
  return text;
}

struct Relocated {
  PassResult result;
  std::string output;
  std::string console;
  uint64_t loopRecords = 0;  ///< data records the record loop took
};

/// Relocates `input` to `targetAddr`. `chunk` limits every read to that many
/// bytes, and `blockSize` sets the pass's buffers, to show that where the
/// input is split does not matter.
inline Relocated relocateText(const std::string& input, uint32_t targetAddr, std::size_t chunk,
                              std::size_t blockSize, const PassOptions& options) {
  struct Chunked {
    std::string_view rest;
    std::size_t chunk;
  } source{input, chunk};
  ByteSource bytes = memorySource(&source.rest);
  if (chunk > 0) {
    bytes = {&source, [](void* context, char* buffer, std::size_t capacity) {
               auto* s = static_cast<Chunked*>(context);
               return memorySource(&s->rest).read(&s->rest, buffer, std::min(capacity, s->chunk));
             }};
  }
  PassBuffers buffers = allocatePassBuffers(blockSize);
  Relocated r;
  if (!buffers.ok()) {
    r.console = "(no memory for the pass)";
    r.result.status = PassStatus::writeError;
    return r;
  }
  r.console = captureConsole([&](std::FILE* console) {
    Relocation relocation(bytes, stringSink(&r.output), targetAddr, gapWarnings(console),
                          std::move(buffers), options);
    r.result = relocation.run();
    r.loopRecords = relocation.recordLoopRecords();
  });
  return r;
}

inline Relocated relocateText(const std::string& input, uint32_t targetAddr, std::size_t chunk = 0,
                              std::size_t blockSize = kInputBlockSize,
                              LineEnd lineEnd = LineEnd::lf) {
  PassOptions options;
  options.lineEnd = lineEnd;
  return relocateText(input, targetAddr, chunk, blockSize, options);
}

}  // namespace tarnwick
