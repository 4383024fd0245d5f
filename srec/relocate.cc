#include "srec/relocate.h"

#include <cstring>

#include "hex/hex.h"

namespace tarnwick {

namespace {

/// Writes `bytes` bytes of `value` as hex at `w`; one unrolled loop for
/// each width.
inline void writeAddress(char* w, uint32_t value, int bytes) {
  switch (bytes) {
    case 2: writeHexUpper<2>(w, value); break;
    case 3: writeHexUpper<3>(w, value); break;
    default: writeHexUpper<4>(w, value); break;
  }
}

inline RecordStatus readHead(RelocationRun& run, std::string_view head, RecordHead* record) {
  const int width = static_cast<int>(head.size() - 4) / 2;
  // A pair value above 0xFF marks a character that is no digit; OR-ing all
  // of them lets one test cover the whole head.
  const unsigned count = hexByteValueAt(head.data() + 2);
  unsigned bad = count;
  uint32_t address;
  switch (width) {
    case 2: address = detail::readAddress<2>(head.data() + 4, bad); break;
    case 3: address = detail::readAddress<3>(head.data() + 4, bad); break;
    default: address = detail::readAddress<4>(head.data() + 4, bad); break;
  }
  if (bad > 0xFF) return RecordStatus::malformed;
  return detail::planRecord(width, count, address, detail::moveAddress(run, address), record);
}

/// Writes record mark, type, count and new address at `w`; returns the end.
inline char* putHead(const RecordHead& record, std::string_view head, char* w) {
  w[0] = head[0];
  if (record.outWidth == record.width) {
    std::memcpy(w + 1, head.data() + 1, 3);
  } else {
    w[1] = static_cast<char>('0' + record.outWidth - 1);
    writeHexUpper<1>(w + 2, record.count + static_cast<unsigned>(record.outWidth - record.width));
  }
  writeAddress(w + 4, record.sAddr, record.outWidth);
  return w + 4 + 2 * static_cast<std::size_t>(record.outWidth);
}

/// Writes the adjusted checksum and the line end at `w`; returns the end.
inline char* putChecksum(const RecordHead& record, unsigned checksum, char* w) {
  writeHexUpper<1>(w, checksum - record.checksumDrop);
  std::memcpy(w + 2, kLineEnd.data(), kLineEnd.size());
  return w + 2 + kLineEnd.size();
}

}  // namespace

RecordStatus readRecordHead(RelocationRun& run, std::string_view head,
                            RecordHead* record) {
  return readHead(run, head, record);
}

void writeRecordHead(const RecordHead& record, std::string_view head,
                     OutputBuffer& out) {
  char* w = out.reserve(12);
  out.commit(static_cast<std::size_t>(putHead(record, head, w) - w));
}

RecordStatus writeRecordChecksum(const RecordHead& record, const char* digits,
                                 OutputBuffer& out) {
  const unsigned checksum = hexByteValueAt(digits);
  if (checksum > 0xFF) return RecordStatus::malformed;
  char* w = out.reserve(2 + kLineEnd.size());
  out.commit(static_cast<std::size_t>(putChecksum(record, checksum, w) - w));
  return RecordStatus::ok;
}

namespace detail {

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
  record->dataLen = static_cast<int32_t>(count) - (width + 1);
  // The checksum is the complement of the byte sum of count, address and
  // data, so it drops by whatever those sums grow by.
  record->checksumDrop = static_cast<uint8_t>(byteSum(sAddr) - byteSum(address) + added);
  return RecordStatus::ok;
}

void writeRecord(const RecordHead& record, std::string_view token, unsigned checksum,
                 OutputBuffer& out) {
  const std::size_t size = token.size();
  const std::size_t headLength = recordHeadLength(token[1]);
  const std::string_view head(token.data(), headLength);
  writeRecordHead(record, head, out);
  // Everything between the address and the last two characters is data;
  // a token shorter than a whole record has none, and its checksum is read
  // from characters of its address.
  if (size > headLength + 2) out.append(token.data() + headLength, size - headLength - 2);
  char* w = out.reserve(2 + kLineEnd.size());
  out.commit(static_cast<std::size_t>(putChecksum(record, checksum, w) - w));
}

}  // namespace detail

}  // namespace tarnwick
