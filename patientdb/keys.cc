// Key encodings and the record checksum of the patient tables.
#include "patientdb/keys.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "util/text.h"

namespace patientdb {

std::string LongKey(int32_t n) {
  std::string key;
  AppendLongKey(key, n);
  return key;
}

void AppendLongKey(std::string& key, int32_t n) {
  const uint32_t u = static_cast<uint32_t>(n) ^ 0x80000000u;
  for (int i = 0; i < 4; ++i) key.push_back(static_cast<char>(u >> (24 - 8 * i)));
}

std::string DescKey(std::string_view s, int width) {
  std::string key;
  key.reserve(std::max<size_t>(s.size(), width > 0 ? width : 0));
  for (char c : s) key.push_back(static_cast<char>(255 - static_cast<uint8_t>(c)));
  while (static_cast<int>(key.size()) < width) key.push_back(static_cast<char>(0xFF));
  return key;
}

uint16_t RecordChecksum(Bytes record) {
  uint16_t sum = 0;
  if (record.size() < 2) return sum;
  const size_t words = record.size() / 2 - 1;
  size_t w = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Every record read is checked: sixteen words at a time in two vector
    // lanes, then four at a time, folded at the end.
    using Lanes = uint64_t __attribute__((vector_size(16)));
    Lanes lanes = {0, 0};
    for (; w + 16 <= words; w += 16) {
      Lanes first, second;
      std::memcpy(&first, record.data() + 2 * w, sizeof first);
      std::memcpy(&second, record.data() + 2 * w + sizeof first, sizeof second);
      lanes ^= first ^ second;
    }
    uint64_t wide = lanes[0] ^ lanes[1];
    for (; w + 4 <= words; w += 4) {
      uint64_t four;
      std::memcpy(&four, record.data() + 2 * w, 8);
      wide ^= four;
    }
    sum = static_cast<uint16_t>(wide ^ wide >> 16 ^ wide >> 32 ^ wide >> 48);
  }
  for (; w < words; ++w) sum ^= LoadUint16(record.data() + 2 * w);
  return sum;
}

void SetRecordChecksum(MutableBytes record) {
  if (record.size() < 2) return;
  StoreUint16(record.data() + record.size() - 2, RecordChecksum(record));
}

bool RecordChecksumMatches(Bytes record) {
  if (record.size() < 2) return true;
  return LoadUint16(record.data() + record.size() - 2) == RecordChecksum(record);
}

std::string UpCase(std::string_view s) {
  return util::UpperText(s);
}

std::string JoinNames(std::string_view first, std::string_view second) {
  std::string joined;
  AppendJoinedNames(joined, first, second);
  return joined;
}

void AppendJoinedNames(std::string& text, std::string_view first, std::string_view second) {
  text.append(util::TrimmedView(first)).append(1, ' ').append(util::TrimmedView(second));
}

std::string FitText(std::string_view s, size_t width) {
  std::string text(width, ' ');
  s.copy(text.data(), width);
  return text;
}

}  // namespace patientdb
