// Method 1, shrunk: LZW whose codes grow from 9 to 13 bits on request and
// whose table is partly cleared on request. Code 256 announces a control
// code: 1 widens the codes by a bit, 2 frees every string that is no other
// string's prefix. New strings take the lowest free code from 257 up.
#include <array>
#include <memory>

#include "installer/unzip_methods.h"

namespace installer {
namespace {

constexpr int kMaxCodes = 8192;
constexpr uint32_t kControl = 256;
constexpr uint32_t kFirstFree = 257;

struct ShrinkTable {
  std::array<uint16_t, kMaxCodes> parent{};
  std::array<uint8_t, kMaxCodes> suffix{};
  // Length of each code's string when it was made. A code whose prefix's
  // number has since been given to another string may now spell a string
  // of another length; Emit notices and spells it the long way.
  std::array<uint16_t, kMaxCodes> length{};
  std::array<bool, kMaxCodes> used{};
  std::array<bool, kMaxCodes> hasChild{};
  // A string is at most one byte per code, so this holds any of them.
  std::array<uint8_t, kMaxCodes> stack{};

  ShrinkTable() {
    for (uint32_t c = 0; c < 256; ++c) {
      suffix[c] = static_cast<uint8_t>(c);
      used[c] = true;
      length[c] = 1;
    }
  }

  void Add(uint32_t code, uint32_t prefix, uint8_t last) {
    parent[code] = static_cast<uint16_t>(prefix);
    suffix[code] = last;
    used[code] = true;
    uint32_t n = length[prefix] + 1u;
    length[code] = static_cast<uint16_t>(n < kMaxCodes ? n : 0);
  }

  // Writes the string of `code` to the output; its first byte goes to
  // `first`. False with `damaged` set when its chain never reaches a byte.
  bool Emit(uint32_t code, OutputWindow& out, uint8_t& first, bool& damaged) {
    size_t n = length[code];
    if (n == 1 && code < 256) {
      first = static_cast<uint8_t>(code);
      return out.Put(first);
    }
    if (n > 1) {
      uint8_t* to = out.Reserve(n);
      if (to == nullptr) return false;
      uint32_t x = code;
      size_t i = n - 1;
      for (; i > 0 && x >= kFirstFree; --i) {
        to[i] = suffix[x];
        x = parent[x];
      }
      if (i == 0 && x < 256) {
        to[0] = static_cast<uint8_t>(x);
        first = to[0];
        return out.Commit(n);
      }
    }
    int start = Spell(code);
    if (start < 0) {
      damaged = true;
      return false;
    }
    first = stack[start];
    return out.Append(stack.data() + start, static_cast<size_t>(kMaxCodes - start));
  }

  uint32_t LowestFree(uint32_t from) const {
    while (from < kMaxCodes && used[from]) ++from;
    return from;
  }

  void PartialClear() {
    hasChild.fill(false);
    for (uint32_t c = kFirstFree; c < kMaxCodes; ++c) {
      if (used[c] && parent[c] >= kFirstFree) hasChild[parent[c]] = true;
    }
    for (uint32_t c = kFirstFree; c < kMaxCodes; ++c) {
      if (used[c] && !hasChild[c]) used[c] = false;
    }
  }

  // Spells the string of `code` into the end of `stack`; returns where it
  // starts, or -1 when its chain never reaches a byte.
  int Spell(uint32_t code) {
    int start = kMaxCodes;
    while (code >= kFirstFree) {
      if (start == 1) return -1;
      stack[--start] = suffix[code];
      code = parent[code];
    }
    if (code == kControl) return -1;
    stack[--start] = static_cast<uint8_t>(code);
    return start;
  }
};

}  // namespace

DecodeStatus Unshrink(BitReader& in, OutputWindow& out) {
  auto table = std::make_unique<ShrinkTable>();
  int codeSize = 9;
  uint32_t code = 0;
  if (!in.Read(codeSize, code)) return DecodeStatus::kComplete;
  if (code > 255) return DecodeStatus::kDamaged;
  if (!out.Put(static_cast<uint8_t>(code))) return DecodeStatus::kWriteFailed;
  uint32_t previous = code;
  uint8_t previousFirst = static_cast<uint8_t>(code);
  uint32_t nextFree = kFirstFree;

  while (in.Read(codeSize, code)) {
    if (code == kControl) {
      uint32_t control = 0;
      if (!in.Read(codeSize, control)) break;
      if (control == 1) {
        if (codeSize < 13) ++codeSize;
      } else if (control == 2) {
        table->PartialClear();
        nextFree = table->LowestFree(kFirstFree);
      }
      continue;
    }
    bool defined = table->used[code];
    if (!defined) {
      // Only the code about to be made can be used before it exists: the
      // previous string followed by its own first byte.
      if (code != nextFree) return DecodeStatus::kDamaged;
      table->Add(code, previous, previousFirst);
      nextFree = table->LowestFree(code + 1);
    }
    uint8_t first = 0;
    bool damaged = false;
    if (!table->Emit(code, out, first, damaged)) {
      return damaged ? DecodeStatus::kDamaged : DecodeStatus::kWriteFailed;
    }
    if (defined && nextFree < kMaxCodes) {
      table->Add(nextFree, previous, first);
      nextFree = table->LowestFree(nextFree + 1);
    }
    previous = code;
    previousFirst = first;
  }
  return DecodeStatus::kComplete;
}

}  // namespace installer
