#include "cli/output_guard.h"

namespace tarnwick {

std::atomic<bool> outputWritten{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read from signal handlers");

ByteSink outputSink(std::FILE* output) {
  return {output, [](void* context, const char* data, std::size_t size) {
            outputWritten = true;
            return std::fwrite(data, 1, size, static_cast<std::FILE*>(context)) == size;
          }};
}

}  // namespace tarnwick
