// Sources and sinks in memory, for the tests and fuzzers. They live in the
// test-support library: the tool never links them.
#pragma once

#include <string>
#include <string_view>

#include "srec/io.h"

namespace tarnwick {

/// A source over bytes in memory; `rest` shrinks as they are read.
ByteSource memorySource(std::string_view* rest);

/// A sink that appends to a string.
ByteSink stringSink(std::string* text);

}  // namespace tarnwick
