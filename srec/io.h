// Byte sources and sinks for the pass, the window it reads through and the
// buffer that batches its output into large writes.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace tarnwick {

/// What a source's read returns when nothing has come yet.
constexpr std::ptrdiff_t kReadLater = -2;

/// Where the pass reads its input. `read` fills up to `capacity` bytes of
/// `buffer` and returns how many it filled: 0 at the end of the input, -1
/// on a read error, kReadLater when nothing has come yet (a source fed from
/// elsewhere, as in a browser: the pass then stops, to go on when run
/// again).
struct ByteSource {
  void* context;
  std::ptrdiff_t (*read)(void* context, char* buffer, std::size_t capacity);
};

/// Where the pass writes its output. `write` returns false when the bytes
/// could not all be written.
struct ByteSink {
  void* context;
  bool (*write)(void* context, const char* data, std::size_t size);
};

/// How output lines end. The tool uses its platform's text line end (CR LF
/// on Windows); the core itself has no platform default.
enum class LineEnd { lf, crlf };

/// The characters of `end`.
constexpr std::string_view lineEndText(LineEnd end) {
  return end == LineEnd::crlf ? std::string_view("\r\n") : std::string_view("\n");
}

/// A source over a stdio file opened for binary reading.
ByteSource fileSource(std::FILE* file);

/// Frees a block from the C heap.
struct FreeBlock {
  void operator()(char* block) const { std::free(block); }
};
using Block = std::unique_ptr<char, FreeBlock>;

/// `size` bytes from the C heap, or none (null) when memory has run out.
/// No C++ runtime is involved.
inline Block allocateBlock(std::size_t size) {
  return Block(static_cast<char*>(std::malloc(size)));
}

/// Collects output and hands it to a sink in large chunks. Bytes that
/// already stand elsewhere exactly as they are to be written can be kept
/// by reference instead of copied. After the first failed write it drops
/// everything and `failed()` stays true.
class OutputBuffer {
 public:
  /// Over `data`, a block of `capacity` bytes (not null).
  OutputBuffer(ByteSink sink, Block data, std::size_t capacity);

  /// The most reserve() may ask for.
  std::size_t capacity() const { return capacity_; }

  /// Room for `n` bytes (at most the capacity) at the returned place; make
  /// them part of the output with commit().
  char* reserve(std::size_t n) {
    if (keptEnd_ != nullptr) settle();
    if (capacity_ - size_ < n) flush();
    return data_.get() + size_;
  }
  void commit(std::size_t n) { size_ += n; }
  /// The room reserve() last gave, all of it: bytes may be written up to
  /// the returned place's spare() and made output with commitTo().
  std::size_t spare() const { return capacity_ - size_; }
  /// Makes everything written up to `end` part of the output.
  void commitTo(const char* end) { size_ = static_cast<std::size_t>(end - data_.get()); }

  void append(const char* bytes, std::size_t n) {
    if (keptEnd_ != nullptr) settle();
    if (n <= capacity_ - size_) {
      std::memcpy(data_.get() + size_, bytes, n);
      size_ += n;
    } else {
      appendLarge(bytes, n);
    }
  }
  void append(std::string_view bytes) { append(bytes.data(), bytes.size()); }

  /// Makes [begin, end) the next output without copying it; the bytes must
  /// stay as they are until settle() or flush(). A span that starts where
  /// the last one ended joins it; an empty one changes nothing.
  void keep(const char* begin, const char* end) {
    if (begin == end) return;
    if (begin != keptEnd_) {
      settle();
      keptBegin_ = begin;
    }
    keptEnd_ = end;
  }

  /// Copies or writes out the kept bytes, so that they may change.
  void settle();

  /// Writes out everything; false once any write has failed.
  bool flush();
  bool failed() const { return failed_; }

 private:
  void appendLarge(const char* bytes, std::size_t n);
  void write(const char* bytes, std::size_t n);

  ByteSink sink_;
  Block data_;
  std::size_t capacity_;
  std::size_t size_ = 0;
  const char* keptBegin_ = nullptr;
  const char* keptEnd_ = nullptr;
  bool failed_ = false;
};

/// A window on the input: a block and some slack, of which [begin, end) is
/// read but not yet handled. Whoever finds the Ctrl-Z that ends the input
/// (see scan.h) ends it there with endAt().
class InputWindow {
 public:
  /// Over `block`, of `blockSize` bytes and slackFor(blockSize) more.
  InputWindow(ByteSource source, Block block, std::size_t blockSize);

  /// Reads of page-sized blocks ask for whole pages, so that they stay
  /// aligned in the file; the block needs this much room past its size.
  static std::size_t slackFor(std::size_t blockSize);

  /// How a refill went.
  enum class Refill { ok, error, later };

  /// Moves the unread bytes to the front and reads more behind them.
  Refill refill();

  char* unread() { return block_.get() + begin_; }
  const char* unreadEnd() const { return block_.get() + end_; }
  /// Everything before `p`, a place in the unread bytes, is handled.
  void consumeTo(const char* p) { begin_ = static_cast<std::size_t>(p - block_.get()); }
  /// The input ends at `p`, a place in the unread bytes: nothing from there
  /// on is handled, and nothing more is read.
  void endAt(const char* p) {
    end_ = static_cast<std::size_t>(p - block_.get());
    atEnd_ = true;
  }
  bool empty() const { return begin_ == end_; }
  /// No room left for a read: the window holds one token of a block or more.
  bool full() const { return begin_ == 0 && end_ >= blockSize_; }
  /// Nothing more will come: the end of the input was read, or a Ctrl-Z.
  bool atEnd() const { return atEnd_; }

 private:
  ByteSource source_;
  Block block_;
  std::size_t blockSize_;
  std::size_t granule_;  ///< reads ask for a multiple of this
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool atEnd_ = false;
};

}  // namespace tarnwick
