// Encoding of the data header, the key header and page items.
#include "recordmgr/format.h"

#include <algorithm>

namespace recordmgr {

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
  StoreInt32(dst + 0, recNo);
  StoreInt32(dst + 4, child);
  dst[8] = textLength;
  std::memcpy(dst + 9, text, std::min<int>(textLength, keyLength));
}

void Item::DecodeFrom(const uint8_t* src) {
  recNo = LoadInt32(src + 0);
  child = LoadInt32(src + 4);
  textLength = std::min<uint8_t>(src[8], kMaxKeyTextLength);
  std::memcpy(text, src + 9, textLength);
}

}  // namespace recordmgr
