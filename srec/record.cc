#include "srec/record.h"

#include <cstring>

namespace tarnwick {
namespace detail {

RecordStatus planRecord(int width, const Head& head, uint32_t sAddr, RecordPlan* plan) {
  plan->sAddr = sAddr;
  const int outWidth = outWidthAt(width, sAddr);
  const auto added = static_cast<unsigned>(outWidth - width);
  if (head.count + added > 0xFF) return RecordStatus::addressTooWide;

  plan->width = width;
  plan->outWidth = outWidth;
  plan->count = head.count;
  // The checksum is the complement of the byte sum of count, address and
  // data, so it drops by whatever those sums grow by.
  plan->checksumDrop = static_cast<uint8_t>(byteSum(sAddr) - head.addressSum + added);
  return RecordStatus::ok;
}

RecordStatus planLongRecord(RelocationRun& run, const char* token, int width, RecordPlan* plan) {
  const Head head = withWidth(width, [&](auto n) { return readHead<decltype(n)::value>(token); });
  if (head.bad > 0xFF || dataLength(head.count, width) < 0) return RecordStatus::malformed;
  const uint32_t sAddr = moveAddress(run, head.address);
  if (runsPastTop(sAddr, dataLength(head.count, width))) {
    plan->sAddr = sAddr;
    return RecordStatus::runsPastTop;
  }
  return planRecord(width, head, sAddr, plan);
}

void writeRecordHead(const RecordPlan& plan, const char* token, OutputBuffer& out) {
  char* w = out.reserve(headLength(4));
  withWidth(plan.outWidth, [&](auto outWidth) {
    putHead<decltype(outWidth)::value>(token, plan.width, plan.count, plan.sAddr, w);
  });
  out.commit(headLength(plan.outWidth));
}

template <LineEnd kEnd>
void writeRecordChecksum(const RecordPlan& plan, unsigned checksum, OutputBuffer& out) {
  constexpr std::string_view kLineEnd = lineEndText(kEnd);
  assert(checksum <= 0xFF);
  char* w = out.reserve(2 + kLineEnd.size());
  writeHexUpper<1>(w, checksum - plan.checksumDrop);
  std::memcpy(w + 2, kLineEnd.data(), kLineEnd.size());
  out.commit(2 + kLineEnd.size());
}

template <LineEnd kEnd>
void writeRecord(const RecordPlan& plan, const char* token, std::size_t size, unsigned checksum,
                 OutputBuffer& out) {
  const std::size_t head = headLength(plan.width);
  assert(size >= head);
  writeRecordHead(plan, token, out);
  // Everything between the address and the last two characters is data;
  // a token shorter than a whole record has none, and its checksum is read
  // from characters of its address.
  if (size > head + 2) out.append(token + head, size - head - 2);
  writeRecordChecksum<kEnd>(plan, checksum, out);
}

template void writeRecordChecksum<LineEnd::lf>(const RecordPlan&, unsigned, OutputBuffer&);
template void writeRecordChecksum<LineEnd::crlf>(const RecordPlan&, unsigned, OutputBuffer&);
template void writeRecord<LineEnd::lf>(const RecordPlan&, const char*, std::size_t, unsigned,
                                       OutputBuffer&);
template void writeRecord<LineEnd::crlf>(const RecordPlan&, const char*, std::size_t, unsigned,
                                         OutputBuffer&);

}  // namespace detail
}  // namespace tarnwick
