#include "srec/relocate.h"

#include <cstring>

#include "hex/hex.h"
#include "srec/relocate_impl.h"

namespace tarnwick {

RelocatedRecord relocateRecord(RelocationRun& run, char* token, std::size_t size,
                               OutputBuffer& out, LineEnd lineEnd) {
  return detail::relocateInline(run, token, size, out, lineEndText(lineEnd));
}

namespace detail {

namespace {

/// Writes record mark, type, count and new address at `w`; returns the end.
char* putHead(const RecordHead& record, std::string_view head, char* w) {
  assert(head.size() == headLength(record.width) && record.outWidth >= record.width);
  w[0] = head[0];
  if (record.outWidth == record.width) {
    std::memcpy(w + 1, head.data() + 1, 3);
  } else {
    w[1] = static_cast<char>('0' + record.outWidth - 1);
    writeHexUpper<1>(w + 2, record.count + static_cast<unsigned>(record.outWidth - record.width));
  }
  withWidth(record.outWidth, [&](auto width) {
    writeHexUpper<decltype(width)::value>(w + 4, record.sAddr);
  });
  return w + headLength(record.outWidth);
}

/// Writes the adjusted checksum and the line end at `w`; returns the end.
/// The line end is one or two characters: no library call for so few.
char* putChecksum(const RecordHead& record, unsigned checksum, std::string_view lineEnd,
                  char* w) {
  assert(checksum <= 0xFF && (lineEnd.size() == 1 || lineEnd.size() == 2));
  writeHexUpper<1>(w, checksum - record.checksumDrop);
  w[2] = lineEnd[0];
  if (lineEnd.size() == 1) return w + 3;
  w[3] = lineEnd[1];
  return w + 4;
}

/// Appends the adjusted checksum and the line end to `out`.
void appendChecksum(const RecordHead& record, unsigned checksum, std::string_view lineEnd,
                    OutputBuffer& out) {
  char* w = out.reserve(2 + lineEnd.size());
  out.commit(static_cast<std::size_t>(putChecksum(record, checksum, lineEnd, w) - w));
}

}  // namespace

RecordStatus planRecord(int width, unsigned count, uint32_t address, uint32_t sAddr,
                        RecordHead* record) {
  record->sAddr = sAddr;
  int outWidth = width;
  if (sAddr > 0xFFFFFF) {
    outWidth = 4;
  } else if (sAddr > 0xFFFF && width < 3) {
    outWidth = 3;
  }
  const unsigned added = static_cast<unsigned>(outWidth - width);
  if (count + added > 0xFF) return RecordStatus::addressTooWide;

  record->width = width;
  record->outWidth = outWidth;
  record->count = count;
  // The checksum is the complement of the byte sum of count, address and
  // data, so it drops by whatever those sums grow by.
  record->checksumDrop = static_cast<uint8_t>(byteSum(sAddr) - byteSum(address) + added);
  return RecordStatus::ok;
}

RecordStatus readRecordHead(RelocationRun& run, std::string_view head, RecordHead* record) {
  const int width = static_cast<int>(head.size() - 4) / 2;
  // A pair value above 0xFF marks a character that is no digit; OR-ing all
  // of them lets one test cover the whole head.
  const unsigned count = hexByteValueAt(head.data() + 2);
  unsigned bad = count;
  const uint32_t address = withWidth(width, [&](auto n) {
    return readAddress<decltype(n)::value>(head.data() + 4, bad);
  });
  if (bad > 0xFF) return RecordStatus::malformed;
  return planRecord(width, count, address, moveAddress(run, address), record);
}

void writeRecordHead(const RecordHead& record, std::string_view head, OutputBuffer& out) {
  char* w = out.reserve(headLength(4));
  out.commit(static_cast<std::size_t>(putHead(record, head, w) - w));
}

void writeRecordChecksum(const RecordHead& record, const char* digits, std::string_view lineEnd,
                         OutputBuffer& out) {
  appendChecksum(record, hexByteValueAt(digits), lineEnd, out);
}

void writeRecord(const RecordHead& record, std::string_view token, unsigned checksum,
                 std::string_view lineEnd, OutputBuffer& out) {
  const std::size_t size = token.size();
  const std::size_t head = headLength(record.width);
  assert(size >= head);
  writeRecordHead(record, std::string_view(token.data(), head), out);
  // Everything between the address and the last two characters is data;
  // a token shorter than a whole record has none, and its checksum is read
  // from characters of its address.
  if (size > head + 2) out.append(token.data() + head, size - head - 2);
  appendChecksum(record, checksum, lineEnd, out);
}

}  // namespace detail

}  // namespace tarnwick
