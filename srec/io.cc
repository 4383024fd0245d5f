/*
 * Moves bytes between the pass and its source and sink. The window slides its unread tail to the
 * front and reads behind it, while the output gathers small pieces in one block and passes long
 * ones straight through. Kept spans may point into the window, so they must be settled before a
 * refill moves its bytes.
 */
#include "srec/io.h"

#include <cstdlib>
#include <utility>

namespace tarnwick {

namespace {
constexpr std::size_t kPage = 4096;
}  // namespace

ByteSource fileSource(std::FILE* file) {
  return {file, [](void* context, char* buffer, std::size_t capacity) {
            auto* f = static_cast<std::FILE*>(context);
            const std::size_t n = std::fread(buffer, 1, capacity, f);
            // Bytes that came before an error are still handed over; only a read that got none
            // reports it.
            if (n == 0 && std::ferror(f)) return std::ptrdiff_t{-1};
            return static_cast<std::ptrdiff_t>(n);
          }};
}

OutputBuffer::OutputBuffer(ByteSink sink, Block data, std::size_t capacity)
    : sink_(sink), data_(std::move(data)), capacity_(capacity) {}

void OutputBuffer::write(const char* bytes, std::size_t n) {
  if (n > 0 && !failed_) failed_ = !sink_.write(sink_.context, bytes, n);
}

void OutputBuffer::settle() {
  const char* begin = keptBegin_;
  const std::size_t n = static_cast<std::size_t>(keptEnd_ - keptBegin_);
  // Cleared first, as append() settles any kept span and would come back here without end.
  keptBegin_ = keptEnd_ = nullptr;
  if (n == 0) return;
  // Short spans join what the buffer holds; long ones, and any span when
  // it holds nothing (a whole small file), go out as they stand.
  if (size_ > 0 && n < capacity_ / 2) {
    append(begin, n);
  } else {
    // The buffered bytes came earlier, so they go out first.
    write(data_.get(), size_);
    size_ = 0;
    write(begin, n);
  }
}

bool OutputBuffer::flush() {
  if (keptEnd_ != nullptr) settle();
  write(data_.get(), size_);
  size_ = 0;
  return !failed_;
}

void OutputBuffer::appendLarge(const char* bytes, std::size_t n) {
  flush();
  if (n < capacity_) {
    std::memcpy(data_.get(), bytes, n);
    size_ = n;
  } else {
    write(bytes, n);
  }
}

InputWindow::InputWindow(ByteSource source, Block block, std::size_t blockSize)
    : source_(source),
      block_(std::move(block)),
      blockSize_(blockSize),
      granule_(slackFor(blockSize)) {}

std::size_t InputWindow::slackFor(std::size_t blockSize) {
  return blockSize % kPage == 0 ? kPage : 1;
}

InputWindow::Refill InputWindow::refill() {
  char* buf = block_.get();
  if (begin_ > 0) {
    std::memmove(buf, buf + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // With a block of 65536 and 100 bytes unread, 69532 bytes are free and 65536 are asked for.
  const std::size_t room = (blockSize_ + granule_ - end_) / granule_ * granule_;
  if (room == 0) return Refill::ok;  // a long token fills the window: see full()
  const std::ptrdiff_t n = source_.read(source_.context, buf + end_, room);
  if (n == kReadLater) return Refill::later;
  if (n < 0) return Refill::error;
  if (n == 0) {
    atEnd_ = true;
  } else {
    end_ += static_cast<std::size_t>(n);
  }
  return Refill::ok;
}

}  // namespace tarnwick
