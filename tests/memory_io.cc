/*
 * Adapts a string_view and a string to the source and sink callbacks; the caller's object is the
 * context, so it must outlive them.
 */
#include "tests/memory_io.h"

#include <algorithm>
#include <cstring>

namespace tarnwick {

ByteSource memorySource(std::string_view* rest) {
  return {rest, [](void* context, char* buffer, std::size_t capacity) {
            auto* r = static_cast<std::string_view*>(context);
            const std::size_t n = std::min(capacity, r->size());
            // An empty view may hold a null pointer, which memcpy must not get.
            if (n > 0) std::memcpy(buffer, r->data(), n);
            r->remove_prefix(n);
            return static_cast<std::ptrdiff_t>(n);
          }};
}

ByteSink stringSink(std::string* text) {
  return {text, [](void* context, const char* data, std::size_t size) {
            static_cast<std::string*>(context)->append(data, size);
            return true;
          }};
}

}  // namespace tarnwick
