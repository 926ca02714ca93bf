// Encoding of the data header, the key header, page items and journal records.
#include "recordmgr/format.h"

#include <algorithm>

namespace recordmgr {

// Converts headers, items and journal records between their structs and fixed byte offsets. Each
// encoder and its decoder must use the same offsets, since existing files depend on them. Fields
// go through the byte-wise load and store helpers, so neither struct padding nor alignment
// matters. The caller provides a buffer of the full encoded length.
void DataHeader::EncodeTo(uint8_t* dst) const {
  StoreInt32(dst + 0, freeHead);
  StoreInt32(dst + 4, freeCount);
  StoreInt32(dst + 8, allocated);
  StoreInt32(dst + 12, recordLength);
  StoreInt32(dst + 16, keyCount);
  dst[20] = changes;
}

void DataHeader::DecodeFrom(const uint8_t* src) {
  freeHead = LoadInt32(src + 0);
  freeCount = LoadInt32(src + 4);
  allocated = LoadInt32(src + 8);
  recordLength = LoadInt32(src + 12);
  keyCount = LoadInt32(src + 16);
  changes = src[20];
}

void KeyHeader::EncodeTo(uint8_t* dst) const {
  StoreInt32(dst + 0, freeHead);
  StoreInt32(dst + 4, freeCount);
  StoreInt32(dst + 8, allocated);
  StoreInt32(dst + 12, pageSize);
  StoreInt32(dst + 16, root);
  dst[20] = duplicates;
  dst[21] = reserved;
  // Offset 22 follows the two single bytes directly, with no padding.
  StoreInt32(dst + 22, entryCount);
}

void KeyHeader::DecodeFrom(const uint8_t* src) {
  freeHead = LoadInt32(src + 0);
  freeCount = LoadInt32(src + 4);
  allocated = LoadInt32(src + 8);
  pageSize = LoadInt32(src + 12);
  root = LoadInt32(src + 16);
  duplicates = src[20];
  reserved = src[21];
  entryCount = LoadInt32(src + 22);
}

void Item::EncodeTo(uint8_t* dst, int keyLength) const {
  StoreInt32(dst + kRecNoOffset, recNo);
  StoreInt32(dst + kChildOffset, child);
  dst[kTextLengthOffset] = textLength;
  // Copies only the text in use: a 3-byte text under key length 10 fills bytes 9 to 11 and leaves
  // 12 to 18 as they were.
  std::memcpy(dst + kTextOffset, text, std::min<int>(textLength, keyLength));
}

void Item::DecodeFrom(const uint8_t* src) {
  recNo = LoadInt32(src + kRecNoOffset);
  child = LoadInt32(src + kChildOffset);
  // The length comes from the file, so it is capped to keep the copy inside text: a stored 200
  // becomes 42.
  textLength = std::min<uint8_t>(src[kTextLengthOffset], kMaxKeyLength);
  std::memcpy(text, src + kTextOffset, textLength);
}

void JournalPageRecord::EncodeTo(uint8_t* dst, int keyLength) const {
  const size_t itemBytes = static_cast<size_t>(count) * ItemLength(keyLength);
  StoreUint16(dst + 0, count);
  StoreUint16(dst + 2, static_cast<uint16_t>(key));
  StoreUint16(dst + 4, 0);
  std::memcpy(dst + kHeadLength, items, itemBytes);
  // The tail's place depends on the item count. Two items of key length 10 take 38 bytes, so the
  // page number lies at 44, the leftmost child at 48, and the record ends at 52.
  StoreInt32(dst + kHeadLength + itemBytes, page);
  StoreInt32(dst + kHeadLength + itemBytes + 4, leftmost);
}

void JournalPageRecord::DecodeHeadFrom(const uint8_t* src) {
  count = LoadUint16(src + 0);
  key = static_cast<int16_t>(LoadUint16(src + 2));
}

void JournalPageRecord::DecodeFrom(const uint8_t* src, int keyLength) {
  DecodeHeadFrom(src);
  const size_t itemBytes = static_cast<size_t>(count) * ItemLength(keyLength);
  // Not copied: src must outlive the use of items.
  items = src + kHeadLength;
  page = LoadInt32(src + kHeadLength + itemBytes);
  leftmost = LoadInt32(src + kHeadLength + itemBytes + 4);
}

void JournalHeaderRecord::EncodeTo(uint8_t* dst) const {
  // 1000 lies above the 62 items a page record can have, so the first word tells the two kinds
  // apart.
  StoreUint16(dst + 0, kType);
  StoreUint16(dst + 2, static_cast<uint16_t>(section));
  std::memcpy(dst + 4, image, kImageLength);
  StoreInt32(dst + 4 + kImageLength, link);
}

// The type word is not looked at here; the caller must already know the record's kind.
void JournalHeaderRecord::DecodeFrom(const uint8_t* src) {
  section = static_cast<int16_t>(LoadUint16(src + 2));
  std::memcpy(image, src + 4, kImageLength);
  link = LoadInt32(src + 4 + kImageLength);
}

}  // namespace recordmgr
