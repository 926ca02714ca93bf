// Little-endian loads and stores for the patient record layouts, and the
// fixed-width, blank-padded text fields they are made of.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "recordmgr/format.h"

namespace patientdb {

using Bytes = std::span<const uint8_t>;
using MutableBytes = std::span<uint8_t>;
using RecordImage = std::vector<uint8_t>;

// The record manager's little-endian loads and stores serve the records too.
using recordmgr::LoadInt32;
using recordmgr::LoadUint16;
using recordmgr::StoreInt32;
using recordmgr::StoreUint16;

// Four blanks read as an int32: the "blank" date and time of a new chart and
// the unused date of a kind 1 therapy.
inline constexpr int32_t kBlankInt32 = 0x20202020;

// char[N]: N characters, blank-padded on the right, no length byte.
template <size_t N>
struct FixedText {
  static constexpr size_t kLength = N;
  std::array<char, N> bytes;

  FixedText() { bytes.fill(' '); }
  explicit FixedText(std::string_view s) { Set(s); }

  // Blank-padded on the right and cut to N characters.
  void Set(std::string_view s) {
    bytes.fill(' ');
    std::copy_n(s.begin(), std::min(s.size(), N), bytes.begin());
  }
  std::string_view View() const { return {bytes.data(), N}; }
  std::string Text() const { return std::string(View()); }

  void EncodeTo(uint8_t* dst) const { std::copy_n(bytes.begin(), N, dst); }
  void DecodeFrom(const uint8_t* src) {
    std::copy_n(src, N, reinterpret_cast<uint8_t*>(bytes.data()));
  }
  friend bool operator==(const FixedText&, const FixedText&) = default;
};

// Raw bytes that the exchanger does not interpret but must keep as found.
template <size_t N>
struct RawBytes {
  std::array<uint8_t, N> bytes{};

  static RawBytes Filled(uint8_t value) {
    RawBytes r;
    r.bytes.fill(value);
    return r;
  }
  void EncodeTo(uint8_t* dst) const { std::copy_n(bytes.begin(), N, dst); }
  void DecodeFrom(const uint8_t* src) { std::copy_n(src, N, bytes.begin()); }
  friend bool operator==(const RawBytes&, const RawBytes&) = default;
};

}  // namespace patientdb
