#include "srec/relocate.h"

#include "hex/hex.h"

namespace tarnwick {

namespace {

/// Sum of the `width` low bytes of `value`.
unsigned byteSum(uint32_t value, int width) {
  unsigned sum = 0;
  for (int i = 0; i < width; ++i, value >>= 8) sum += value & 0xFF;
  return sum;
}

/// Address bytes needed for `address`, never fewer than `width`.
int widthFor(uint32_t address, int width) {
  if (address > 0xFFFFFF) return 4;
  if (address > 0xFFFF) return width < 3 ? 3 : width;
  return width;
}

uint8_t digit(char c) { return kHexDigitTable[static_cast<unsigned char>(c)]; }

}  // namespace

RecordStatus readRecordHead(RelocationRun& run, std::string_view head,
                            RecordHead* record) {
  const int width = static_cast<int>(head.size() - 4) / 2;
  // A digit value above 15 marks a character that is no digit; OR-ing all
  // of them lets one test cover the whole head.
  unsigned bad = digit(head[2]) | digit(head[3]);
  const unsigned count = digit(head[2]) << 4 | digit(head[3]);
  uint32_t address = 0;
  for (std::size_t i = 4; i < head.size(); ++i) {
    const uint8_t d = digit(head[i]);
    bad |= d;
    address = address << 4 | (d & 0xF);
  }
  if (bad > 0xF) return RecordStatus::malformed;

  if (!run.offsetSet) {
    run.offset = run.targetAddr - address;
    run.offsetSet = true;
  }
  const uint32_t sAddr = address + run.offset;
  const int outWidth = widthFor(sAddr, width);
  const unsigned added = static_cast<unsigned>(outWidth - width);
  if (count + added > 0xFF) {
    record->sAddr = sAddr;
    return RecordStatus::addressTooWide;
  }
  record->width = width;
  record->outWidth = outWidth;
  record->count = count;
  record->address = address;
  record->sAddr = sAddr;
  record->dataLen = static_cast<int32_t>(count) - (width + 1);
  // The checksum is the complement of the byte sum of count, address and
  // data, so it drops by whatever those sums grow by.
  record->checksumDrop = static_cast<uint8_t>(
      byteSum(sAddr, outWidth) - byteSum(address, width) + added);
  return RecordStatus::ok;
}

void writeRecordHead(const RecordHead& record, std::string_view head,
                     OutputBuffer& out) {
  char* w = out.reserve(12);
  w[0] = head[0];
  if (record.outWidth == record.width) {
    w[1] = head[1];
    w[2] = head[2];
    w[3] = head[3];
  } else {
    w[1] = static_cast<char>('0' + record.outWidth - 1);
    writeHexUpper(w + 2, record.count + (record.outWidth - record.width), 2);
  }
  writeHexUpper(w + 4, record.sAddr, 2 * record.outWidth);
  out.commit(4 + 2 * static_cast<std::size_t>(record.outWidth));
}

RecordStatus writeRecordChecksum(const RecordHead& record, char high, char low,
                                 OutputBuffer& out) {
  const uint8_t h = digit(high), l = digit(low);
  if ((h | l) > 0xF) return RecordStatus::malformed;
  const auto checksum = static_cast<uint8_t>((h << 4 | l) - record.checksumDrop);
  char* w = out.reserve(2 + kLineEnd.size());
  writeHexUpper(w, checksum, 2);
  for (std::size_t i = 0; i < kLineEnd.size(); ++i) w[2 + i] = kLineEnd[i];
  out.commit(2 + kLineEnd.size());
  return RecordStatus::ok;
}

RecordStatus relocateRecord(RelocationRun& run, std::string_view token,
                            OutputBuffer& out, RecordHead* record) {
  const std::size_t headLength = recordHeadLength(token[1]);
  if (token.size() < headLength) return RecordStatus::malformed;
  const std::string_view head = token.substr(0, headLength);
  const RecordStatus status = readRecordHead(run, head, record);
  if (status != RecordStatus::ok) return status;
  const std::size_t size = token.size();
  writeRecordHead(*record, head, out);
  // Everything between the address and the last two characters is data;
  // a token shorter than a whole record has none, and its checksum is read
  // from characters of its address.
  if (size > headLength + 2) out.append(token.data() + headLength, size - headLength - 2);
  return writeRecordChecksum(*record, token[size - 2], token[size - 1], out);
}

}  // namespace tarnwick
