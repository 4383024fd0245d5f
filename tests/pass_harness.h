// Runs the pass over text in memory.
#pragma once

#include <cstdio>
#include <string>

#include "srec/io.h"
#include "srec/pass.h"

namespace tarnwick {

struct Relocated {
  PassResult result;
  std::string output;
  std::string console;
};

/// Relocates `input` to `targetAddr`. `chunk` limits every read to that many
/// bytes, and `blockSize` sets the pass's buffers, to show that where the
/// input is split does not matter.
inline Relocated relocateText(const std::string& input, uint32_t targetAddr,
                              std::size_t chunk = 0, std::size_t blockSize = kInputBlockSize) {
  struct Chunked {
    std::string_view rest;
    std::size_t chunk;
  } source{input, chunk};
  ByteSource bytes = memorySource(&source.rest);
  if (chunk > 0) {
    bytes = {&source, [](void* context, char* buffer, std::size_t capacity) {
               auto* s = static_cast<Chunked*>(context);
               return memorySource(&s->rest).read(&s->rest, buffer,
                                                  std::min(capacity, s->chunk));
             }};
  }
  Relocated r;
  std::FILE* console = std::tmpfile();
  r.result = runRelocation(bytes, stringSink(&r.output), targetAddr, console, blockSize);
  std::rewind(console);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, console)) > 0;) {
    r.console.append(buffer, n);
  }
  std::fclose(console);
  return r;
}

}  // namespace tarnwick
