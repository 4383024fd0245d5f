#include "srec/relocate.h"

#include <cstring>

#include "hex/hex.h"
#include "srec/relocate_impl.h"

namespace tarnwick {

RelocatedRecord relocateRecord(RelocationRun& run, char* token, std::size_t size,
                               OutputBuffer& out, LineEnd lineEnd) {
  if (lineEnd == LineEnd::crlf) return detail::relocateInline<LineEnd::crlf>(run, token, size, out);
  return detail::relocateInline<LineEnd::lf>(run, token, size, out);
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

/// Appends the adjusted checksum and the line end to `out`.
template <LineEnd kEnd>
void appendChecksum(const RecordHead& record, unsigned checksum, OutputBuffer& out) {
  constexpr std::string_view kLineEnd = lineEndText(kEnd);
  assert(checksum <= 0xFF);
  char* w = out.reserve(2 + kLineEnd.size());
  writeHexUpper<1>(w, checksum - record.checksumDrop);
  std::memcpy(w + 2, kLineEnd.data(), kLineEnd.size());
  out.commit(2 + kLineEnd.size());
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
  if (bad > 0xFF || dataLength(count, width) < 0) return RecordStatus::malformed;
  const uint32_t sAddr = moveAddress(run, address);
  if (runsPastTop(sAddr, dataLength(count, width))) {
    record->sAddr = sAddr;
    return RecordStatus::runsPastTop;
  }
  return planRecord(width, count, address, sAddr, record);
}

void writeRecordHead(const RecordHead& record, std::string_view head, OutputBuffer& out) {
  char* w = out.reserve(headLength(4));
  out.commit(static_cast<std::size_t>(putHead(record, head, w) - w));
}

template <LineEnd kEnd>
void writeRecordChecksum(const RecordHead& record, const char* digits, OutputBuffer& out) {
  appendChecksum<kEnd>(record, hexByteValueAt(digits), out);
}

template <LineEnd kEnd>
void writeRecord(const RecordHead& record, std::string_view token, unsigned checksum,
                 OutputBuffer& out) {
  const std::size_t size = token.size();
  const std::size_t head = headLength(record.width);
  assert(size >= head);
  writeRecordHead(record, std::string_view(token.data(), head), out);
  // Everything between the address and the last two characters is data;
  // a token shorter than a whole record has none, and its checksum is read
  // from characters of its address.
  if (size > head + 2) out.append(token.data() + head, size - head - 2);
  appendChecksum<kEnd>(record, checksum, out);
}

template void writeRecordChecksum<LineEnd::lf>(const RecordHead&, const char*, OutputBuffer&);
template void writeRecordChecksum<LineEnd::crlf>(const RecordHead&, const char*, OutputBuffer&);
template void writeRecord<LineEnd::lf>(const RecordHead&, std::string_view, unsigned,
                                       OutputBuffer&);
template void writeRecord<LineEnd::crlf>(const RecordHead&, std::string_view, unsigned,
                                         OutputBuffer&);

}  // namespace detail

}  // namespace tarnwick
