// Keys built from sorted pairs: the (text, record) pairs of every key of a
// table gathered in one pass over its records, sorted, and written as a
// fresh index. Each key's pages are made bottom-up in key order, and the
// frames of all keys together front to back in large writes, without the
// page buffers: for an index that holds nothing yet (a rebuild's new table).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace recordmgr {

class TableControl;

// The pairs of one key.
class KeyPairs {
 public:
  // Room for about `pairs` pairs of `textBytes` of texts together, taken
  // at once instead of in doublings.
  void Reserve(size_t pairs, size_t textBytes) {
    entries_.reserve(pairs);
    texts_.reserve(textBytes);
  }
  // text: at most the key's length (the caller cuts and checks it). False
  // when the pairs would outgrow what one key may gather (4 GB of texts).
  bool Add(int32_t recNo, std::string_view text);
  // Into the order of the index: bytes, a shorter text first, then the
  // record number (for a key without duplicates too: of equal texts the
  // lowest record comes first).
  void Sort();
  size_t Size() const { return entries_.size(); }
  int32_t RecNo(size_t i) const { return entries_[i].recNo; }
  std::string_view Text(size_t i) const {
    const uint8_t* at = texts_.data() + entries_[i].at;
    return {reinterpret_cast<const char*>(at + 1), at[0]};
  }
  // Whether pairs i and j have the same text.
  bool SameText(size_t i, size_t j) const;

 private:
  struct Entry {
    uint64_t prefix;  // the first 8 bytes of the text, most significant first, 0-padded
    uint32_t at;      // where the text lies in texts_: its length, then its bytes
    int32_t recNo;
  };
  std::vector<Entry> entries_;
  std::vector<uint8_t> texts_;
};

// Writes every key of `t` (keys[k - 1] is key k, sorted), leaving out the
// pairs of records marked in `dropped` (indexed by record number). Every
// key of the table must be empty, with no page allocated. The pages are
// filled to 62 items where they can be, every page but the root within
// 31..62, all leaves at one depth. The key headers are written by the next
// flush or close. False with the status set when a write failed.
bool WriteFreshIndex(TableControl& t, const std::vector<KeyPairs>& keys,
                     const std::vector<bool>& dropped);

}  // namespace recordmgr
