// File layouts of a table: the data header, the key header, index pages and
// their items, and the dialog file's journal records and station area. All
// integers are little-endian; every field is read and written explicitly.
//
// Data file: slots of record length bytes; slot 0 starts with the data
// header, record n is at n x record length. Index file: frames of frame size
// bytes (the sum of the page sizes of all keys); frame 0 holds the key
// headers, each at its key's base offset; page p of key k is at
// p x frame size + base offset of k. Dialog file: byte 0 the gate (only its
// lock matters), from byte 1 either a journal or the station area.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace recordmgr {

inline int32_t LoadInt32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 |
                              static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t LoadUint16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline void StoreInt32(uint8_t* p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
  p[2] = static_cast<uint8_t>(u >> 16);
  p[3] = static_cast<uint8_t>(u >> 24);
}
inline void StoreUint16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The first 21 bytes of slot 0 of the data file.
struct DataHeader {
  static constexpr int kEncodedLength = 21;
  static constexpr int kChangesOffset = 20;

  int32_t freeHead = -1;     // first record of the free chain, -1 when empty
  int32_t freeCount = 0;     // records on the free chain
  int32_t allocated = 0;     // highest record number ever allocated
  int32_t recordLength = 0;  // bytes per slot
  int32_t keyCount = 0;      // keys of the table; only the low byte is read
  uint8_t changes = 0;       // 1 while the table holds unflushed changes

  void EncodeTo(uint8_t* dst) const;
  void DecodeFrom(const uint8_t* src);
};

// The 26 bytes at a key's base offset in frame 0 of the index file.
struct KeyHeader {
  static constexpr int kEncodedLength = 26;

  int32_t freeHead = -1;   // first page of the free page chain, -1 when empty
  int32_t freeCount = 0;   // pages on the free chain
  int32_t allocated = 0;   // highest page number ever allocated
  int32_t pageSize = 0;    // 6 + 62 x (key length + 9)
  int32_t root = 0;        // root page, 0 when the key is empty
  uint8_t duplicates = 0;  // nonzero: equal key texts allowed
  uint8_t reserved = 0;    // not interpreted, kept as found
  int32_t entryCount = 0;  // (key text, record number) entries

  void EncodeTo(uint8_t* dst) const;
  void DecodeFrom(const uint8_t* src);
};

// Where page p of the key at baseOffset lies in an index file of frames of
// frameSize bytes (p = 0: the key's header).
inline constexpr int64_t IndexPageOffset(int32_t page, int32_t frameSize, int32_t baseOffset) {
  return static_cast<int64_t>(page) * frameSize + baseOffset;
}

// Page geometry. Every page but the root holds 31..62 items.
inline constexpr int kPageOrder = 31;
inline constexpr int kMaxItems = 62;
inline constexpr int kPageHeaderLength = 6;  // item count (uint16), leftmost child (int32)
inline constexpr int kItemFixedLength = 9;   // record number, child page, text length
inline constexpr int kMaxKeyLength = 42;     // the longest key text an item holds
inline constexpr int kMaxItemLength = kItemFixedLength + kMaxKeyLength;  // 51
inline constexpr int ItemLength(int keyLength) {
  return keyLength + kItemFixedLength;
}
inline constexpr int PageSizeFor(int keyLength) {
  return kPageHeaderLength + kMaxItems * ItemLength(keyLength);
}
inline constexpr int kMaxPageLength = PageSizeFor(kMaxKeyLength);  // 3168
// Key length from a page size; 0 when the size is not 6 plus a multiple of 62.
inline constexpr int KeyLengthForPageSize(int32_t pageSize) {
  // The size comes from a file: test it before taking anything from it.
  return pageSize < kPageHeaderLength || (pageSize - kPageHeaderLength) % kMaxItems != 0
             ? 0
             : (pageSize - kPageHeaderLength) / kMaxItems - kItemFixedLength;
}

// The first 6 bytes of a page; items 1..count follow, L + 9 bytes each, and
// only those are written when a page is saved.
struct PageHeader {
  static constexpr int kEncodedLength = kPageHeaderLength;
  static constexpr int EncodedPageLength(int keyLength) { return PageSizeFor(keyLength); }

  uint16_t count = 0;    // items in use, 1..62
  int32_t leftmost = 0;  // subtree of the keys below item 1; 0 in a leaf

  void EncodeTo(uint8_t* dst) const {
    StoreUint16(dst, count);
    StoreInt32(dst + 2, leftmost);
  }
  void DecodeFrom(const uint8_t* src) {
    count = LoadUint16(src);
    leftmost = LoadInt32(src + 2);
  }
};

// One entry of a page: L + 9 bytes on disk.
struct Item {
  static constexpr int EncodedLength(int keyLength) { return ItemLength(keyLength); }
  static constexpr int kRecNoOffset = 0;
  static constexpr int kChildOffset = 4;
  static constexpr int kTextLengthOffset = 8;
  static constexpr int kTextOffset = 9;
  static_assert(kTextOffset == kItemFixedLength);

  int32_t recNo = 0;       // data record the entry points to
  int32_t child = 0;       // subtree of keys between this item and the next; 0 in a leaf
  uint8_t textLength = 0;  // 0..L
  uint8_t text[kMaxKeyLength] = {};

  std::string_view Text() const { return {reinterpret_cast<const char*>(text), textLength}; }
  void EncodeTo(uint8_t* dst, int keyLength) const;
  void DecodeFrom(const uint8_t* src);
};

// A page held in its file layout (the layout the pool keeps in its buffers),
// read and changed in place.
class PageView {
 public:
  PageView(uint8_t* bytes, int keyLength) : bytes_(bytes), itemLength_(ItemLength(keyLength)) {}

  uint8_t* Bytes() const { return bytes_; }
  int ItemLengthBytes() const { return itemLength_; }
  int Count() const { return LoadUint16(bytes_); }
  void SetCount(int n) { StoreUint16(bytes_, static_cast<uint16_t>(n)); }
  int32_t Leftmost() const { return LoadInt32(bytes_ + 2); }
  void SetLeftmost(int32_t page) { StoreInt32(bytes_ + 2, page); }

  // Items are numbered 1..Count().
  uint8_t* ItemAt(int i) const { return bytes_ + kPageHeaderLength + (i - 1) * itemLength_; }
  int32_t RecNo(int i) const { return LoadInt32(ItemAt(i) + Item::kRecNoOffset); }
  int32_t Child(int i) const { return LoadInt32(ItemAt(i) + Item::kChildOffset); }
  void SetChild(int i, int32_t page) { StoreInt32(ItemAt(i) + Item::kChildOffset, page); }
  // The subtree left of item i+1: item i's child, the leftmost child for 0.
  int32_t ChildAfter(int i) const { return i == 0 ? Leftmost() : Child(i); }
  void SetChildAfter(int i, int32_t page) {
    if (i == 0)
      SetLeftmost(page);
    else
      SetChild(i, page);
  }
  int TextLength(int i) const { return ItemAt(i)[Item::kTextLengthOffset]; }
  const uint8_t* Text(int i) const { return ItemAt(i) + Item::kTextOffset; }
  std::string_view TextView(int i) const {
    return {reinterpret_cast<const char*>(Text(i)), static_cast<size_t>(TextLength(i))};
  }
  // Bytes of the page that a save writes: the header and the items in use.
  int UsedLength() const { return kPageHeaderLength + Count() * itemLength_; }

  void CopyItem(int to, const uint8_t* from) { std::memmove(ItemAt(to), from, itemLength_); }
  // Moves items first..last to start at position `to` (ranges may overlap).
  void MoveItems(int to, int first, int last) {
    if (last >= first)
      std::memmove(ItemAt(to), ItemAt(first), static_cast<size_t>(last - first + 1) * itemLength_);
  }

 private:
  uint8_t* bytes_;
  int itemLength_;
};

// ---- The dialog file ----

// A journal runs from byte 1 of the dialog file: one record after another,
// each opening with a 16-bit type word, up to the end of the file or an end
// record. An empty journal is the file cut after the gate byte.
inline constexpr int64_t kJournalOffset = 1;
inline constexpr int kJournalTypeLength = 2;
// The end record is the station area's marker: a valid area is an empty
// journal.
inline constexpr uint16_t kJournalEndType = 2000;

// The before-image of an index page: the type word is its item count 1..62.
// Only the head is needed to learn the length of the rest.
struct JournalPageRecord {
  static constexpr int kHeadLength = kJournalTypeLength + 4;  // type, key, 2 spare bytes
  static constexpr int kTailLength = 8;                       // page number, leftmost child
  static constexpr int EncodedLength(int count, int keyLength) {
    return kHeadLength + count * ItemLength(keyLength) + kTailLength;
  }
  static constexpr int kMaxEncodedLength = kHeadLength + kMaxItems * kMaxItemLength + kTailLength;

  uint16_t count = 0;              // items in the image (the type word)
  int16_t key = 0;                 // key whose page this is, 1..key count
  const uint8_t* items = nullptr;  // the page's items 1..count as they were, L + 9 bytes each
  int32_t page = 0;                // page number
  int32_t leftmost = 0;            // leftmost child the page had

  static constexpr bool IsPageType(uint16_t type) { return type >= 1 && type <= kMaxItems; }
  void EncodeTo(uint8_t* dst, int keyLength) const;
  // The type word and the key: all that the head says.
  void DecodeHeadFrom(const uint8_t* src);
  // The whole record; items then points into src.
  void DecodeFrom(const uint8_t* src, int keyLength);
};

// The before-image of a section header, with the free-chain link that the
// operation's first allocation took.
struct JournalHeaderRecord {
  static constexpr uint16_t kType = 1000;
  static constexpr int kImageLength = KeyHeader::kEncodedLength;
  static constexpr int kEncodedLength = kJournalTypeLength + 2 + kImageLength + 4;
  // Link of a header image under which nothing was taken from a free chain.
  static constexpr int32_t kNoLink = -2;

  int16_t section = 0;               // 0 the data header, k the header of key k
  uint8_t image[kImageLength] = {};  // the header as on disk; a data header padded with zeros
  int32_t link = kNoLink;            // kNoLink, or the link of the unit the operation took first

  void EncodeTo(uint8_t* dst) const;
  void DecodeFrom(const uint8_t* src);
};

static_assert(JournalPageRecord::kMaxEncodedLength == 3176);
static_assert(JournalHeaderRecord::kEncodedLength == 34);

// The station area: from byte 1 the marker while the area is valid, then one
// slot of SlotSize bytes for each station 0..MaxStations. Bit i of a slot
// (bit i mod 8 of byte i div 8) says section i changed since that station
// last refreshed; bit key count + 1 is the summary bit: some section did.
struct StationArea {
  static constexpr int64_t kMarkerOffset = 1;
  static constexpr uint16_t kMarker = kJournalEndType;
  static constexpr int64_t kSlotsOffset = kMarkerOffset + 2;  // slot 0
  // Bytes of a slot: room for the bits of all sections and the summary bit.
  static constexpr int SlotSize(int keyCount) { return (keyCount + 1) / 8 + 1; }
  // Bytes of all slots.
  static constexpr int32_t SlotsLength(int slotSize, int32_t maxStations) {
    return slotSize * (maxStations + 1);
  }
  // The dialog file's length while it holds a valid area.
  static constexpr int64_t EncodedLength(int slotSize, int32_t maxStations) {
    return kSlotsOffset + SlotsLength(slotSize, maxStations);
  }
  static constexpr int64_t SlotOffset(int32_t station, int slotSize) {
    return kSlotsOffset + static_cast<int64_t>(station) * slotSize;
  }
  static constexpr int SummaryBit(int keyCount) { return keyCount + 1; }

  static bool BitSet(const uint8_t* slot, int i) { return (slot[i / 8] >> (i % 8) & 1) != 0; }
  static void SetBit(uint8_t* slot, int i) {
    slot[i / 8] = static_cast<uint8_t>(slot[i / 8] | 1 << (i % 8));
  }
  // src: the dialog file from byte 0, at least kSlotsOffset bytes of it.
  static bool HasMarker(const uint8_t* src) { return LoadUint16(src + kMarkerOffset) == kMarker; }
  // dst: where byte kMarkerOffset goes.
  static void EncodeMarkerTo(uint8_t* dst) { StoreUint16(dst, kMarker); }
};

}  // namespace recordmgr
