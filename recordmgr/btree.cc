// B-tree keys: comparison, search, insertion with sibling balancing and
// split, removal with borrowing and merging, and the key position used by
// the steps.
//
// A page reference is good until three further pages are fetched: pages
// are fetched again by number, and views made again from their reference,
// once other pages were fetched, so that the check of references in builds
// with assertions covers every use.
#include <algorithm>
#include <bit>
#include <optional>

#include "recordmgr/internal.h"

namespace recordmgr {

bool UseInsertHints = true;

namespace {

constexpr int kUnderflowBelow = kPageOrder;  // a non-root page needs 31 items

// Room for the items of two pages, a new item and their separator.
uint8_t scratch[(2 * kMaxItems + 2) * kMaxItemLength];

// Byte-wise order of two short texts (keys hold at most 42 bytes): eight
// bytes at a time, read most significant first.
inline int CompareBytes(const uint8_t* a, const uint8_t* b, int n) {
  // The word loop below relies on the first text byte being loaded as the least significant one.
  // Elsewhere memcmp does the work, its result cut down to -1, 0 or 1 so that both ways return the
  // same values.
  if constexpr (std::endian::native != std::endian::little) {
    const int c = std::memcmp(a, b, static_cast<size_t>(n));
    return (c > 0) - (c < 0);
  }
  for (; n >= 8; n -= 8, a += 8, b += 8) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    // Equality does not depend on byte order, so the swap waits until two words differ. Swapping
    // makes the first text byte the most significant; without it the last differing byte of the
    // eight would decide instead of the first.
    if (x != y) {
      x = __builtin_bswap64(x);
      y = __builtin_bswap64(y);
      return x < y ? -1 : 1;
    }
  }
  for (; n > 0; --n, ++a, ++b)
    if (*a != *b) return *a < *b ? -1 : 1;
  return 0;
}

// Orders by text, then by length, then by record number. A text that is a prefix of another comes
// first: "AB" against an item "ABC" gives -1. Without duplicates the record number is not
// compared, so equal texts match whatever records they belong to.
inline int CompareItem(const uint8_t* text, int textLength, int32_t recNo, const uint8_t* item,
                       bool dups) {
  int itemTextLength = item[Item::kTextLengthOffset];
  int order = CompareBytes(text, item + Item::kTextOffset,
                           textLength < itemTextLength ? textLength : itemTextLength);
  if (order != 0) return order;
  if (textLength != itemTextLength) return textLength < itemTextLength ? -1 : 1;
  if (!dups) return 0;
  // Subtracting as unsigned keeps an overflow defined, and the sign of the wrapped difference
  // decides: record 5 against an item with record 9 gives -4, hence -1.
  int32_t difference = static_cast<int32_t>(
      static_cast<uint32_t>(recNo) - static_cast<uint32_t>(LoadInt32(item + Item::kRecNoOffset)));
  return (difference > 0) - (difference < 0);
}

// Bisection for the pair (text, recNo): true on an exact match (item mid);
// otherwise item hi is the greatest item below the pair (0: none).
inline bool Search(const PageView& page, const uint8_t* text, int textLength, int32_t recNo,
                   bool dups, int& hi, int& mid) {
  int lo = 1;
  hi = page.Count();
  mid = 0;
  if (hi == 0) return false;  // only a page left half-changed by a failed change
  const uint8_t* base = page.ItemAt(1);
  const int len = page.ItemLengthBytes();
  // The probes of a search depend on each other: asking for every line of
  // the page at once turns a chain of cache misses into about one.
  const uint8_t* end = base + hi * len;
  for (const uint8_t* line = base; line < end; line += 64) __builtin_prefetch(line);
  // On equality both bounds move, which ends the loop with hi = mid - 1 and lo = mid + 1, a gap of
  // 2; a miss ends with a gap of 1. In a page of three items, a match on item 2 gives mid 2, hi 1
  // and lo 3. RemoveFrom relies on hi being mid - 1 after a match, because ChildAfter(hi) is then
  // the subtree just before the matched item.
  do {
    mid = (lo + hi) >> 1;
    int order = CompareItem(text, textLength, recNo, base + (mid - 1) * len, dups);
    if (order <= 0) hi = mid - 1;
    if (order >= 0) lo = mid + 1;
  } while (hi >= lo);
  return lo - hi >= 2;
}

// Most steps give a text of the length the caller's string already has.
inline void AssignText(std::string& key, std::string_view text) {
  if (key.size() != text.size()) key.resize(text.size());
  if (!text.empty()) std::memcpy(key.data(), text.data(), text.size());
}

// A view of the caller's text, not a copy: it holds only as long as that string lives and is not
// changed.
struct KeyText {
  const uint8_t* bytes;
  int length;
};
// Longer keys are silently cut to kMaxKeyLength here, so a caller that compares whole strings must
// cut its own copy the same way.
inline KeyText Cut(std::string_view key) {
  return {reinterpret_cast<const uint8_t*>(key.data()),
          static_cast<int>(std::min<size_t>(key.size(), kMaxKeyLength))};
}

// A page met twice on one way down (a child that names a page above it),
// or one whose children are pages on one side and absent on the other (a
// level that does not descend): the index is damaged, and following it
// would read entries twice or miss them.
bool NewOnTheWay(const PathEntry* path, int depth, int32_t page) {
  for (int i = 0; i < depth; ++i)
    if (path[i].page == page) return false;
  return true;
}
bool NewOnTheWay(const int32_t* pages, int depth, int32_t page) {
  for (int i = 0; i < depth; ++i)
    if (pages[i] == page) return false;
  return true;
}
inline bool LevelIsSound(const PageView& view, int slot) {
  const bool leaf = view.ChildAfter(0) == 0;
  return leaf == (view.ChildAfter(slot) == 0) && leaf == (view.ChildAfter(view.Count()) == 0);
}

using Bounds = KeyBounds;

// The items of a page lie strictly between the separators of its parent: a
// page outside them was reached through a wrong child (a loop, or a page
// that two parents name), and a lookup there would miss entries that are
// in the index.
inline bool WithinBounds(const PageView& v, const Bounds& b, bool dups) {
  const int c = v.Count();
  if (c == 0) return true;
  if (b.hasLow && CompareItem(v.Text(1), v.TextLength(1), v.RecNo(1), b.low, dups) <= 0)
    return false;
  return !b.hasHigh || CompareItem(v.Text(c), v.TextLength(c), v.RecNo(c), b.high, dups) < 0;
}

inline void Narrow(const PageView& v, int hi, Bounds& b) {
  const size_t len = static_cast<size_t>(v.ItemLengthBytes());
  if (hi >= 1) {
    std::memcpy(b.low, v.ItemAt(hi), len);
    b.hasLow = true;
  }
  if (hi < v.Count()) {
    std::memcpy(b.high, v.ItemAt(hi + 1), len);
    b.hasHigh = true;
  }
}

// Whether the hint of the key (InsertHint) may be used, and the pair
// (key, recNo) lies between its leaf's separators.
bool HintCovers(const TableControl& t, const SectionControl& section, KeyText key, int32_t recNo) {
  const InsertHint& hint = section.hint;
  if (!UseInsertHints || hint.leaf == 0 || t.journal ||
      (t.netState != nullptr && !t.netState->writeLocked))
    return false;
  const bool dups = section.duplicates;
  const Bounds& b = hint.bounds;
  if (b.hasLow && CompareItem(key.bytes, key.length, recNo, b.low, dups) <= 0) return false;
  return !b.hasHigh || CompareItem(key.bytes, key.length, recNo, b.high, dups) < 0;
}

// The way down to the hint's leaf, as Find would take it, when the pair
// lies between the leaf's separators: the pages above it are the hint's.
enum class HintFind { kNotUsed, kDone, kFailed };
HintFind FindInHintLeaf(TableControl& t, int keyNr, KeyText key, int32_t wantedRecNo,
                        int32_t& recNo, bool& found) {
  SectionControl& section = t.sections[keyNr];
  if (!HintCovers(t, section, key, wantedRecNo)) return HintFind::kNotUsed;
  InsertHint& hint = section.hint;
  PageRef ref;
  // A failure here is the lookup's, as it would be on the way down.
  if (!FetchPageIn(t, keyNr, hint.leaf, hint.node, ref)) return HintFind::kFailed;
  PageView view(ref.Bytes(), section.keyLength);
  if (view.ChildAfter(0) != 0 || !WithinBounds(view, hint.bounds, section.duplicates))
    return HintFind::kNotUsed;
  int hi, mid;
  found = Search(view, key.bytes, key.length, wantedRecNo, section.duplicates, hi, mid);
  if (!found && !LevelIsSound(view, hi)) return HintFind::kNotUsed;
  std::copy(hint.path, hint.path + hint.depth, section.path);
  section.depth = hint.depth;
  PathEntry& entry = section.path[section.depth++];
  entry.page = hint.leaf;
  entry.slot = static_cast<uint8_t>(found ? mid : hi);
  if (found) recNo = view.RecNo(mid);
  return HintFind::kDone;
}

bool Find(TableControl& t, int keyNr, KeyText key, int32_t wantedRecNo, int32_t& recNo) {
  SectionControl& section = t.sections[keyNr];
  section.positionValid = false;
  section.depth = 0;
  int32_t page = section.root;
  bool found = false;
  Bounds bounds;
  switch (FindInHintLeaf(t, keyNr, key, wantedRecNo, recNo, found)) {
    case HintFind::kNotUsed:
      break;
    case HintFind::kDone:
      page = 0;
      break;
    case HintFind::kFailed:
      return false;
  }
  while (page != 0) {
    if (section.depth == kMaxPathDepth || !NewOnTheWay(section.path, section.depth, page)) {
      Fail(kTableDamaged);
      return false;
    }
    PageRef ref;
    if (!GetPage(t, keyNr, page, ref)) return false;
    PageView view(ref.Bytes(), section.keyLength);
    if (!WithinBounds(view, bounds, section.duplicates)) {
      Fail(kTableDamaged);
      return false;
    }
    PathEntry& entry = section.path[section.depth++];
    entry.page = page;
    int hi, mid;
    if (Search(view, key.bytes, key.length, wantedRecNo, section.duplicates, hi, mid)) {
      recNo = view.RecNo(mid);
      entry.slot = static_cast<uint8_t>(mid);
      found = true;
      break;
    }
    entry.slot = static_cast<uint8_t>(hi);
    if (!LevelIsSound(view, hi)) {
      Fail(kTableDamaged);
      return false;
    }
    Narrow(view, hi, bounds);
    page = view.ChildAfter(hi);
  }
  if (!found)
    while (section.depth > 0 && section.path[section.depth - 1].slot == 0) --section.depth;
  section.positionValid = true;
  return found;
}

// Descends from `next`, pushing path entries; `last` chooses the rightmost path.
bool Descend(TableControl& t, int keyNr, int32_t next, bool last) {
  SectionControl& section = t.sections[keyNr];
  while (next != 0) {
    if (section.depth == kMaxPathDepth || !NewOnTheWay(section.path, section.depth, next)) {
      Fail(kTableDamaged);
      return false;
    }
    PageRef ref;
    if (!GetPage(t, keyNr, next, ref)) return false;
    PageView view(ref.Bytes(), section.keyLength);
    int slot = last ? view.Count() : 0;
    if (!LevelIsSound(view, slot)) {
      Fail(kTableDamaged);
      return false;
    }
    section.path[section.depth++] = {next, static_cast<uint8_t>(slot)};
    next = view.ChildAfter(slot);
  }
  return true;
}

// The entry a step left, copied before the step moves to another page.
struct LeftEntry {
  uint8_t item[kMaxItemLength];
  bool known = false;
  void Take(const PageView& view, int slot) {
    if (slot < 1 || slot > view.Count()) return;
    std::memcpy(item, view.ItemAt(slot), static_cast<size_t>(view.ItemLengthBytes()));
    known = true;
  }
  // A step across pages lands after the entry it left (before it, going
  // back): an entry met again means a page reached a second time.
  bool InOrder(const std::string& key, int32_t recNo, bool dups, bool forward) const {
    if (!known) return true;
    const int order = CompareItem(reinterpret_cast<const uint8_t*>(key.data()),
                                  static_cast<int>(key.size()), recNo, item, dups);
    if (forward ? order > 0 : order < 0) return true;
    Fail(kTableDamaged);
    return false;
  }
};

bool StepForward(TableControl& t, int keyNr, int32_t& recNo, std::string& key) {
  SectionControl& section = t.sections[keyNr];
  LeftEntry left;
  if (!section.positionValid) {
    if (!section.resync) {
      Fail(kForwardNoPosition);
      return false;
    }
    int32_t ignored;
    Find(t, keyNr, Cut(key), recNo, ignored);
    if (!rmOk) return false;
  }
  section.positionValid = false;
  int32_t next = section.root;
  if (section.depth > 0) {
    PathEntry& entry = section.path[section.depth - 1];
    PageRef ref;
    if (!GetPage(t, keyNr, entry.page, ref)) return false;
    PageView view(ref.Bytes(), section.keyLength);
    next = view.ChildAfter(entry.slot);
    // Within a leaf, the common case: the next item of the same page.
    if (next == 0 && entry.slot < view.Count()) {
      ++entry.slot;
      recNo = view.RecNo(entry.slot);
      AssignText(key, view.TextView(entry.slot));
      section.positionValid = true;
      return true;
    }
    left.Take(view, entry.slot);
  }
  if (!Descend(t, keyNr, next, false)) return false;
  while (section.depth > 0) {
    PathEntry& entry = section.path[section.depth - 1];
    PageRef ref;
    if (!GetPage(t, keyNr, entry.page, ref)) return false;
    PageView view(ref.Bytes(), section.keyLength);
    if (entry.slot < view.Count()) {
      ++entry.slot;
      recNo = view.RecNo(entry.slot);
      AssignText(key, view.TextView(entry.slot));
      break;
    }
    section.depth = section.depth >= 2 ? section.depth - 1 : 0;
  }
  section.positionValid = true;
  if (section.depth == 0) {
    Fail(kEndOfKey);
    return false;
  }
  return left.InOrder(key, recNo, section.duplicates, true);
}

// Needs a path of at least one entry whose slot is 1 or more; both calls in StepBackward make sure
// of this first. The page is fetched again from its number because no reference is kept in the
// path.
bool OutputCurrent(TableControl& t, int keyNr, int32_t& recNo, std::string& key) {
  SectionControl& section = t.sections[keyNr];
  PageRef ref;
  if (!GetPage(t, keyNr, section.path[section.depth - 1].page, ref)) return false;
  PageView view(ref.Bytes(), section.keyLength);
  int slot = section.path[section.depth - 1].slot;
  recNo = view.RecNo(slot);
  AssignText(key, view.TextView(slot));
  return true;
}

bool StepBackward(TableControl& t, int keyNr, int32_t& recNo, std::string& key) {
  SectionControl& section = t.sections[keyNr];
  LeftEntry left;
  if (!section.positionValid) {
    if (!section.resync) {
      Fail(kBackwardNoPosition);
      return false;
    }
    int32_t ignored;
    bool found = Find(t, keyNr, Cut(key), recNo, ignored);
    if (!rmOk) return false;
    if (!found) {
      // The greatest entry below the caller's pair is the answer itself.
      if (section.depth == 0) {
        Fail(kStartOfKey);
        return false;
      }
      return OutputCurrent(t, keyNr, recNo, key);
    }
  }
  section.positionValid = false;
  int32_t next = section.root;
  if (section.depth > 0) {
    PathEntry& entry = section.path[section.depth - 1];
    PageRef ref;
    if (!GetPage(t, keyNr, entry.page, ref)) return false;
    PageView view(ref.Bytes(), section.keyLength);
    left.Take(view, entry.slot);
    if (entry.slot > 0) --entry.slot;
    next = view.ChildAfter(entry.slot);
    // Within a leaf, the common case: the previous item of the same page.
    if (next == 0 && entry.slot >= 1) {
      recNo = view.RecNo(entry.slot);
      AssignText(key, view.TextView(entry.slot));
      section.positionValid = true;
      return true;
    }
  }
  if (!Descend(t, keyNr, next, true)) return false;
  while (section.depth >= 2 && section.path[section.depth - 1].slot == 0) --section.depth;
  if (section.depth >= 1 && section.path[section.depth - 1].slot == 0) section.depth = 0;
  section.positionValid = true;
  if (section.depth == 0) {
    Fail(kStartOfKey);
    return false;
  }
  return OutputCurrent(t, keyNr, recNo, key) && left.InOrder(key, recNo, section.duplicates, false);
}

// ---- Insertion -------------------------------------------------------------

enum class Step { kDone, kHandUp, kDuplicate, kNotFound, kUnderflow, kFailed };

struct Change {
  // The rows of separators are not cleared: each level's is set from the
  // one above before it is read.
  Change(TableControl& t, int k, SectionControl& s, KeyText text, int32_t number, int length)
      : table(t), keyNr(k), section(s), key(text), recNo(number), itemLength(length) {}
  TableControl& table;
  int keyNr;
  SectionControl& section;
  KeyText key;
  int32_t recNo;
  int itemLength;
  int32_t pages[kMaxPathDepth] = {};      // the way down, root first
  Bounds bounds[kMaxPathDepth + 1];  // the separators each level must lie between
  uint8_t slots[kMaxPathDepth] = {};      // the child taken at each page of the way down
  int32_t leaf = 0;                       // the leaf the way down ended at
  int leafDepth = -1;
  bool leafPut = false;  // the item went into that leaf as it was (no split, no share)
  uint8_t* at(int i) const { return scratch + (i - 1) * itemLength; }
  // The page at `depth` lies between its separators; the child after
  // item `hi` gets narrower ones.
  bool Within(const PageView& view, int depth, int hi) {
    if (!WithinBounds(view, bounds[depth], section.duplicates)) {
      Fail(kTableDamaged);
      return false;
    }
    bounds[depth + 1] = bounds[depth];
    Narrow(view, hi, bounds[depth + 1]);
    return true;
  }
  // Enters `page` at `depth` of the way down; false (the index damaged) for
  // a way too deep or a page met before on it.
  bool Enter(int32_t page, int depth) {
    if (depth >= kMaxPathDepth || !NewOnTheWay(pages, depth, page)) {
      Fail(kTableDamaged);
      return false;
    }
    pages[depth] = page;
    return true;
  }
};

// The page has room: the item goes in at its slot.
Step PutIntoPage(Change& change, int32_t page, PageRef& pageRef, PageView& pageView, int count,
                 int slot, const uint8_t* item) {
  if (!JournalPage(change.table, change.keyNr, page, pageRef)) return Step::kFailed;
  pageView.MoveItems(slot + 2, slot + 1, count);
  pageView.CopyItem(slot + 1, item);
  pageView.SetCount(count + 1);
  MarkDirty(pageRef);
  return Step::kDone;
}

// Copies the full page's items with the new one at its slot into the
// scratch area from `scratchSlot` on; returns the slot after the last.
int GatherWithNewItem(Change& change, const PageView& pageView, int count, int slot,
                      const uint8_t* item, int scratchSlot) {
  const int len = change.itemLength;
  std::memcpy(change.at(scratchSlot), pageView.ItemAt(1), static_cast<size_t>(slot) * len);
  scratchSlot += slot;
  std::memcpy(change.at(scratchSlot++), item, len);
  std::memcpy(change.at(scratchSlot), pageView.ItemAt(slot + 1),
              static_cast<size_t>(count - slot) * len);
  return scratchSlot + count - slot;
}

// Both pages, the new item and the separator between them, in key order in
// the scratch area.
void GatherPairInKeyOrder(Change& change, bool right, const PageView& pageView,
                          const PageView& siblingView, const PageView& parentView, int separator,
                          int count, int slot, const uint8_t* item) {
  const int len = change.itemLength;
  const PageView& rightPage = right ? siblingView : pageView;
  const int siblingCount = siblingView.Count();
  auto putSibling = [&](int scratchSlot) {
    std::memcpy(change.at(scratchSlot), siblingView.ItemAt(1),
                static_cast<size_t>(siblingCount) * len);
    return scratchSlot + siblingCount;
  };
  int scratchSlot =
      right ? GatherWithNewItem(change, pageView, count, slot, item, 1) : putSibling(1);
  std::memcpy(change.at(scratchSlot), parentView.ItemAt(separator), len);
  StoreInt32(change.at(scratchSlot) + Item::kChildOffset, rightPage.Leftmost());
  ++scratchSlot;
  if (right) {
    putSibling(scratchSlot);
  } else {
    GatherWithNewItem(change, pageView, count, slot, item, scratchSlot);
  }
}

// Deals the gathered items out again: half to the left page, the middle one
// up to the parent as the new separator, the rest to the right page.
void DealOutPair(Change& change, bool right, int32_t page, int32_t sibling, PageView& pageView,
                 PageView& siblingView, PageView& parentView, int separator, int total) {
  const int len = change.itemLength;
  PageView& left = right ? pageView : siblingView;
  PageView& rightPage = right ? siblingView : pageView;
  int nLeft = right ? (total + 1) / 2 : total / 2;
  int32_t rightNumber = right ? sibling : page;
  std::memcpy(left.ItemAt(1), change.at(1), static_cast<size_t>(nLeft) * len);
  left.SetCount(nLeft);
  uint8_t* middle = change.at(nLeft + 1);
  rightPage.SetLeftmost(LoadInt32(middle + Item::kChildOffset));
  std::memcpy(rightPage.ItemAt(1), change.at(nLeft + 2), static_cast<size_t>(total - nLeft) * len);
  rightPage.SetCount(total - nLeft);
  StoreInt32(middle + Item::kChildOffset, rightNumber);
  parentView.CopyItem(separator, middle);
}

// A full page passes items to a neighbour with room under the same parent,
// which spares a split. Nothing when there is no neighbour with room.
std::optional<Step> ShareWithSibling(Change& change, int32_t page, int32_t parent, int parentSlot,
                                     int slot, const uint8_t* item, int count) {
  const int keyLength = change.section.keyLength;
  PageRef parentRef, siblingRef, pageRef;
  if (!GetPage(change.table, change.keyNr, parent, parentRef)) return Step::kFailed;
  int parentCount = PageView(parentRef.Bytes(), keyLength).Count();
  if (parentCount == 0) return std::nullopt;
  bool right = parentSlot < parentCount;
  PageView parentView(parentRef.Bytes(), keyLength);
  int32_t sibling =
      right ? parentView.Child(parentSlot + 1) : parentView.ChildAfter(parentSlot - 1);
  if (!GetPage(change.table, change.keyNr, sibling, siblingRef) ||
      !GetPage(change.table, change.keyNr, page, pageRef))
    return Step::kFailed;
  PageView siblingView(siblingRef.Bytes(), keyLength);
  PageView pageView(pageRef.Bytes(), keyLength);
  parentView = PageView(parentRef.Bytes(), keyLength);
  int siblingCount = siblingView.Count();
  if (siblingCount >= kMaxItems) return std::nullopt;
  int separator = right ? parentSlot + 1 : parentSlot;
  GatherPairInKeyOrder(change, right, pageView, siblingView, parentView, separator, count, slot,
                       item);
  if (!JournalPage(change.table, change.keyNr, page, pageRef) ||
      !JournalPage(change.table, change.keyNr, sibling, siblingRef) ||
      !JournalPage(change.table, change.keyNr, parent, parentRef))
    return Step::kFailed;
  DealOutPair(change, right, page, sibling, pageView, siblingView, parentView, separator,
              siblingCount + kMaxItems + 1);
  MarkDirty(pageRef);
  MarkDirty(siblingRef);
  MarkDirty(parentRef);
  return Step::kDone;
}

// Split: 31 items stay, the 32nd goes up (left in `item`), 31 move to a new
// page.
Step SplitPage(Change& change, int32_t page, PageRef& pageRef, PageView& pageView, int count,
               int slot, uint8_t* item) {
  const int len = change.itemLength;
  int32_t newPage;
  PageRef newRef;
  if (!NewPage(change.table, change.keyNr, newPage, newRef)) return Step::kFailed;
  PageView newView(newRef.Bytes(), change.section.keyLength);
  GatherWithNewItem(change, pageView, count, slot, item, 1);
  if (!JournalPage(change.table, change.keyNr, page, pageRef)) return Step::kFailed;
  std::memcpy(pageView.ItemAt(1), change.at(1), static_cast<size_t>(kPageOrder) * len);
  pageView.SetCount(kPageOrder);
  uint8_t* up = change.at(kPageOrder + 1);
  newView.SetLeftmost(LoadInt32(up + Item::kChildOffset));
  std::memcpy(newView.ItemAt(1), change.at(kPageOrder + 2), static_cast<size_t>(kPageOrder) * len);
  newView.SetCount(kPageOrder);
  StoreInt32(up + Item::kChildOffset, newPage);
  std::memcpy(item, up, len);
  MarkDirty(pageRef);
  MarkDirty(newRef);
  return Step::kHandUp;
}

Step InsertAt(Change& change, int32_t page, int32_t parent, int parentSlot, int slot,
              uint8_t* item) {
  const int keyLength = change.section.keyLength;
  PageRef pageRef;
  if (!GetPage(change.table, change.keyNr, page, pageRef)) return Step::kFailed;
  PageView pageView(pageRef.Bytes(), keyLength);
  int count = pageView.Count();
  if (count < kMaxItems) {
    change.leafPut = page == change.leaf;
    return PutIntoPage(change, page, pageRef, pageView, count, slot, item);
  }
  if (parent != 0) {
    if (std::optional<Step> shared =
            ShareWithSibling(change, page, parent, parentSlot, slot, item, count))
      return *shared;
    if (!GetPage(change.table, change.keyNr, page, pageRef)) return Step::kFailed;
    pageView = PageView(pageRef.Bytes(), keyLength);
  }
  return SplitPage(change, page, pageRef, pageView, count, slot, item);
}

Step InsertInto(Change& change, int32_t page, int32_t parent, int parentSlot, int depth,
                uint8_t* item) {
  if (page == 0) return Step::kHandUp;
  if (!change.Enter(page, depth)) return Step::kFailed;
  PageRef ref;
  if (!GetPage(change.table, change.keyNr, page, ref)) return Step::kFailed;
  PageView view(ref.Bytes(), change.section.keyLength);
  int hi, mid;
  if (Search(view, change.key.bytes, change.key.length, change.recNo, change.section.duplicates, hi,
             mid))
    return Step::kDuplicate;
  if (!LevelIsSound(view, hi)) {
    Fail(kTableDamaged);
    return Step::kFailed;
  }
  if (!change.Within(view, depth, hi)) return Step::kFailed;
  change.slots[depth] = static_cast<uint8_t>(hi);
  if (view.ChildAfter(hi) == 0) {
    change.leaf = page;
    change.leafDepth = depth;
  }
  Step step = InsertInto(change, view.ChildAfter(hi), page, hi, depth + 1, item);
  if (step != Step::kHandUp) return step;
  return InsertAt(change, page, parent, parentSlot, hi, item);
}

// The entry goes into the leaf of the key's hint when it lies between the
// leaf's separators and the leaf has room: the way down would end there and
// put it in the same place. Nothing when the hint does not serve (the way
// down then decides, duplicates and damage included).
std::optional<Step> InsertByHint(Change& change, const uint8_t* item) {
  InsertHint& hint = change.section.hint;
  TableControl& t = change.table;
  if (!HintCovers(t, change.section, change.key, change.recNo)) return std::nullopt;
  const bool dups = change.section.duplicates;
  const KeyText& key = change.key;
  const Bounds& b = hint.bounds;
  PageRef ref;
  if (!FetchPageIn(t, change.keyNr, hint.leaf, hint.node, ref)) return Step::kFailed;
  PageView view(ref.Bytes(), change.section.keyLength);
  const int count = view.Count();
  if (count == 0 || count >= kMaxItems || view.ChildAfter(0) != 0) return std::nullopt;
  int hi, mid;
  if (Search(view, key.bytes, key.length, change.recNo, dups, hi, mid)) return std::nullopt;
  if (!LevelIsSound(view, hi) || !WithinBounds(view, b, dups)) return std::nullopt;
  change.leafPut = true;
  return PutIntoPage(change, hint.leaf, ref, view, count, hi, item);
}

// ---- Removal -----------------------------------------------------------------

// The three pages an underflow changes, journalled, with their counts.
struct UnderflowPages {
  int32_t page, sibling;
  PageRef pageRef, siblingRef, parentRef;
  PageView pageView, siblingView, parentView;
  int pageCount, siblingCount, parentCount;
  int slot;
};

// Items pass from the right sibling through the parent's separator.
Step BorrowFromRight(Change& change, UnderflowPages& u, int moved) {
  const int len = change.itemLength;
  u.pageView.CopyItem(u.pageCount + 1, u.parentView.ItemAt(u.slot + 1));
  u.pageView.SetChild(u.pageCount + 1, u.siblingView.Leftmost());
  std::memcpy(u.pageView.ItemAt(u.pageCount + 2), u.siblingView.ItemAt(1),
              static_cast<size_t>(moved - 1) * len);
  u.parentView.CopyItem(u.slot + 1, u.siblingView.ItemAt(moved));
  u.siblingView.SetLeftmost(u.siblingView.Child(moved));
  u.parentView.SetChild(u.slot + 1, u.sibling);
  u.siblingView.MoveItems(1, moved + 1, u.siblingCount);
  u.siblingView.SetCount(u.siblingCount - moved);
  u.pageView.SetCount(u.pageCount + moved);
  MarkDirty(u.pageRef);
  MarkDirty(u.siblingRef);
  MarkDirty(u.parentRef);
  return Step::kDone;
}

// The right sibling and the separator join the page; the sibling is freed.
Step MergeRightIntoPage(Change& change, UnderflowPages& u) {
  u.pageView.CopyItem(u.pageCount + 1, u.parentView.ItemAt(u.slot + 1));
  u.pageView.SetChild(u.pageCount + 1, u.siblingView.Leftmost());
  std::memcpy(u.pageView.ItemAt(u.pageCount + 2), u.siblingView.ItemAt(1),
              static_cast<size_t>(u.siblingCount) * change.itemLength);
  u.pageView.SetCount(u.pageCount + 1 + u.siblingCount);
  u.parentView.MoveItems(u.slot + 1, u.slot + 2, u.parentCount);
  u.parentView.SetCount(u.parentCount - 1);
  MarkDirty(u.pageRef);
  MarkDirty(u.parentRef);
  if (!ReleasePage(change.table, change.keyNr, u.sibling)) return Step::kFailed;
  return u.parentCount - 1 < kUnderflowBelow ? Step::kUnderflow : Step::kDone;
}

// Items pass from the left sibling through the parent's separator.
Step BorrowFromLeft(Change& change, UnderflowPages& u, int moved) {
  const int len = change.itemLength;
  u.pageView.MoveItems(moved + 1, 1, u.pageCount);
  u.pageView.CopyItem(moved, u.parentView.ItemAt(u.slot));
  u.pageView.SetChild(moved, u.pageView.Leftmost());
  std::memcpy(u.pageView.ItemAt(1), u.siblingView.ItemAt(u.siblingCount - moved + 2),
              static_cast<size_t>(moved - 1) * len);
  u.pageView.SetLeftmost(u.siblingView.Child(u.siblingCount - moved + 1));
  u.parentView.CopyItem(u.slot, u.siblingView.ItemAt(u.siblingCount - moved + 1));
  u.parentView.SetChild(u.slot, u.page);
  u.siblingView.SetCount(u.siblingCount - moved);
  u.pageView.SetCount(u.pageCount + moved);
  MarkDirty(u.pageRef);
  MarkDirty(u.siblingRef);
  MarkDirty(u.parentRef);
  return Step::kDone;
}

// The separator and the page join the left sibling; the page is freed.
Step MergePageIntoLeft(Change& change, UnderflowPages& u) {
  u.siblingView.CopyItem(u.siblingCount + 1, u.parentView.ItemAt(u.slot));
  u.siblingView.SetChild(u.siblingCount + 1, u.pageView.Leftmost());
  std::memcpy(u.siblingView.ItemAt(u.siblingCount + 2), u.pageView.ItemAt(1),
              static_cast<size_t>(u.pageCount) * change.itemLength);
  u.siblingView.SetCount(u.siblingCount + 1 + u.pageCount);
  u.parentView.SetCount(u.parentCount - 1);
  MarkDirty(u.siblingRef);
  MarkDirty(u.parentRef);
  if (!ReleasePage(change.table, change.keyNr, u.page)) return Step::kFailed;
  return u.parentCount - 1 < kUnderflowBelow ? Step::kUnderflow : Step::kDone;
}

// The page reached through slot `slot` of page `parent` holds too few items:
// borrow from a sibling or merge with it.
Step Underflow(Change& change, int32_t parent, int32_t page, int slot) {
  const int keyLength = change.section.keyLength;
  PageRef parentRef, pageRef, siblingRef;
  if (!GetPage(change.table, change.keyNr, parent, parentRef)) return Step::kFailed;
  PageView parentView(parentRef.Bytes(), keyLength);
  int parentCount = parentView.Count();
  if (parentCount == 0) {
    Fail(kTableDamaged);
    return Step::kFailed;
  }
  bool right = slot < parentCount;
  int32_t sibling = right ? parentView.Child(slot + 1) : parentView.ChildAfter(slot - 1);
  if (!GetPage(change.table, change.keyNr, sibling, siblingRef) ||
      !GetPage(change.table, change.keyNr, page, pageRef))
    return Step::kFailed;
  UnderflowPages u{page,
                   sibling,
                   pageRef,
                   siblingRef,
                   parentRef,
                   PageView(pageRef.Bytes(), keyLength),
                   PageView(siblingRef.Bytes(), keyLength),
                   PageView(parentRef.Bytes(), keyLength),
                   0,
                   0,
                   parentCount,
                   slot};
  u.pageCount = u.pageView.Count();
  u.siblingCount = u.siblingView.Count();
  int moved = (u.siblingCount - (kPageOrder - 1)) / 2;
  if (moved <= 0 && u.pageCount + 1 + u.siblingCount > kMaxItems) {
    Fail(kTableDamaged);
    return Step::kFailed;
  }
  // Every case changes or releases all three pages.
  if (!JournalPage(change.table, change.keyNr, page, pageRef) ||
      !JournalPage(change.table, change.keyNr, sibling, siblingRef) ||
      !JournalPage(change.table, change.keyNr, parent, parentRef))
    return Step::kFailed;
  if (right) return moved > 0 ? BorrowFromRight(change, u, moved) : MergeRightIntoPage(change, u);
  return moved > 0 ? BorrowFromLeft(change, u, moved) : MergePageIntoLeft(change, u);
}

// Moves the last item of the rightmost leaf under `page` into item
// `targetSlot` of page `target` (keeping that item's child).
Step TakeLast(Change& change, int32_t page, int32_t target, int targetSlot, int depth) {
  if (!change.Enter(page, depth)) return Step::kFailed;
  const int keyLength = change.section.keyLength;
  PageRef pageRef;
  if (!GetPage(change.table, change.keyNr, page, pageRef)) return Step::kFailed;
  PageView pageView(pageRef.Bytes(), keyLength);
  int count = pageView.Count();
  if (!change.Within(pageView, depth, count)) return Step::kFailed;
  int32_t next = pageView.ChildAfter(count);
  if (next != 0) {
    Step step = TakeLast(change, next, target, targetSlot, depth + 1);
    if (step == Step::kUnderflow) return Underflow(change, page, next, count);
    return step;
  }
  if (count == 0) {
    Fail(kTableDamaged);
    return Step::kFailed;
  }
  uint8_t last[kMaxItemLength];
  std::memcpy(last, pageView.ItemAt(count), change.itemLength);
  PageRef targetRef;
  if (!GetPage(change.table, change.keyNr, target, targetRef)) return Step::kFailed;
  if (!JournalPage(change.table, change.keyNr, target, targetRef)) return Step::kFailed;
  uint8_t* item = PageView(targetRef.Bytes(), keyLength).ItemAt(targetSlot);
  // The item keeps its child: record number, text length and text change.
  std::memcpy(item + Item::kRecNoOffset, last + Item::kRecNoOffset, 4);
  std::memcpy(item + Item::kTextLengthOffset, last + Item::kTextLengthOffset,
              change.itemLength - Item::kTextLengthOffset);
  MarkDirty(targetRef);
  if (!GetPage(change.table, change.keyNr, page, pageRef) ||
      !JournalPage(change.table, change.keyNr, page, pageRef))
    return Step::kFailed;
  PageView(pageRef.Bytes(), keyLength).SetCount(count - 1);
  MarkDirty(pageRef);
  return count - 1 < kUnderflowBelow ? Step::kUnderflow : Step::kDone;
}

Step RemoveFrom(Change& change, int32_t page, int depth) {
  if (page == 0) return Step::kNotFound;
  if (!change.Enter(page, depth)) return Step::kFailed;
  PageRef ref;
  if (!GetPage(change.table, change.keyNr, page, ref)) return Step::kFailed;
  PageView view(ref.Bytes(), change.section.keyLength);
  int hi, mid;
  bool found = Search(view, change.key.bytes, change.key.length, change.recNo,
                      change.section.duplicates, hi, mid);
  if (!LevelIsSound(view, hi)) {
    Fail(kTableDamaged);
    return Step::kFailed;
  }
  if (!change.Within(view, depth, hi)) return Step::kFailed;
  int32_t child = view.ChildAfter(hi);
  Step step;
  if (found) {
    if (child == 0) {
      if (!JournalPage(change.table, change.keyNr, page, ref)) return Step::kFailed;
      int count = view.Count();
      view.MoveItems(mid, mid + 1, count);
      view.SetCount(count - 1);
      MarkDirty(ref);
      return count - 1 < kUnderflowBelow ? Step::kUnderflow : Step::kDone;
    }
    step = TakeLast(change, child, page, mid, depth + 1);
  } else {
    step = RemoveFrom(change, child, depth + 1);
  }
  if (step == Step::kUnderflow) return Underflow(change, page, child, hi);
  return step;
}

SectionControl* KeySection(TableHandle t, int keyNr) {
  return &t->sections[keyNr];
}

}  // namespace

void InsertKey(TableHandle handle, int keyNr, int32_t recNo, std::string_view key) {
  CallGuard guard(handle, true, Access::kWrite, keyNr);
  if (!guard.ok()) return;
  if (handle->gatheredKeys.keys != 0 && GatherKeyEntry(*handle, keyNr, recNo, key)) return;
  InsertEntry(*handle, keyNr, recNo, key);
}

void InsertEntry(TableControl& t, int keyNr, int32_t recNo, std::string_view key) {
  SectionControl& section = t.sections[keyNr];
  KeyText text = Cut(key);
  if (text.length > section.keyLength) {
    Fail(kKeyTooLong);
    return;
  }
  if (!BeginChange(t)) return;
  // In journal mode the header image follows the first page allocation.
  JournalScope journal(t, keyNr, kInsertKeyUndone);
  section.positionValid = false;
  t.touched = false;
  Change change{t, keyNr, section, text, recNo, ItemLength(section.keyLength)};
  uint8_t item[kMaxItemLength] = {};
  StoreInt32(item + Item::kRecNoOffset, recNo);
  StoreInt32(item + Item::kChildOffset, 0);
  item[Item::kTextLengthOffset] = static_cast<uint8_t>(text.length);
  std::memcpy(item + Item::kTextOffset, text.bytes, static_cast<size_t>(text.length));
  std::optional<Step> hinted = InsertByHint(change, item);
  Step step = hinted ? *hinted : InsertInto(change, section.root, 0, -1, 0, item);
  if (step == Step::kDone && change.leafPut) {
    if (!hinted) {
      InsertHint& hint = section.hint;
      hint.leaf = change.leaf;
      hint.node = -1;
      hint.bounds = change.bounds[change.leafDepth];
      hint.depth = static_cast<uint8_t>(change.leafDepth);
      for (int i = 0; i < change.leafDepth; ++i) hint.path[i] = {change.pages[i], change.slots[i]};
    }
  } else {
    section.hint.leaf = 0;
  }
  if (step == Step::kHandUp) {
    int32_t page;
    PageRef ref;
    if (NewPage(t, keyNr, page, ref)) {
      PageView root(ref.Bytes(), section.keyLength);
      root.SetCount(1);
      root.SetLeftmost(section.root);
      root.CopyItem(1, item);
      MarkDirty(ref);
      section.root = page;
      step = Step::kDone;
    } else {
      step = Step::kFailed;
    }
  }
  if (step == Step::kDuplicate) Fail(kInsertKeyPresent);
  if (step == Step::kDone) {
    ++section.entryCount;
    section.headerDirty = true;
  }
  if (step == Step::kFailed && t.touched) t.needsRebuild = true;
}

void RemoveKey(TableHandle handle, int keyNr, int32_t recNo, std::string_view key) {
  CallGuard guard(handle, true, Access::kWrite, keyNr);
  if (!guard.ok()) return;
  if (!GatheredEntriesIn(*handle, keyNr)) return;
  TableControl& t = *handle;
  SectionControl& section = *KeySection(handle, keyNr);
  // A removal may merge or share the key's pages: their separators move.
  section.hint.leaf = 0;
  if (!BeginChange(t)) return;
  JournalScope journal(t, keyNr, kRemoveKeyUndone);
  if (t.journal && !JournalHeader(t, keyNr, -2)) return;
  section.positionValid = false;
  t.touched = false;
  Change change{t, keyNr, section, Cut(key), recNo, ItemLength(section.keyLength)};
  Step step = RemoveFrom(change, section.root, 0);
  if (step == Step::kUnderflow) {
    PageRef ref;
    if (!GetPage(t, keyNr, section.root, ref)) {
      step = Step::kFailed;
    } else {
      PageView root(ref.Bytes(), section.keyLength);
      if (root.Count() == 0) {
        int32_t old = section.root;
        section.root = root.Leftmost();
        section.headerDirty = true;
        if (!ReleasePage(t, keyNr, old)) step = Step::kFailed;
      }
    }
    if (step != Step::kFailed) step = Step::kDone;
  }
  if (step == Step::kNotFound) Fail(kRemoveKeyNotPresent);
  if (step == Step::kDone) {
    --section.entryCount;
    section.headerDirty = true;
  }
  if (step == Step::kFailed && t.touched) t.needsRebuild = true;
}

void LocateKey(TableHandle handle, int keyNr, int32_t& recNo, std::string_view key) {
  CallGuard guard(handle, true, Access::kRead, keyNr);
  if (!guard.ok()) return;
  if (!GatheredEntriesIn(*handle, keyNr)) return;
  TableControl& t = *handle;
  SectionControl& section = t.sections[keyNr];
  recNo = 0;
  KeyText text = Cut(key);
  bool found = Find(t, keyNr, text, 0, recNo);
  if (!found && rmOk) {
    if (section.duplicates) {
      // The first entry after (Key, 0) is the lowest record with that text.
      int32_t firstRecNo = 0;
      t.scratchKey.assign(key.substr(0, static_cast<size_t>(text.length)));
      if (StepForward(t, keyNr, firstRecNo, t.scratchKey) &&
          t.scratchKey.size() == static_cast<size_t>(text.length) &&
          std::memcmp(t.scratchKey.data(), text.bytes, static_cast<size_t>(text.length)) == 0) {
        recNo = firstRecNo;
        return;
      }
    }
    Fail(kKeyNotFound);
  }
  if (!rmOk && (rmError == 0 || (rmError >= 10200 && rmError <= 10299))) {
    recNo = 0;
    FailAs(kKeyNotFound);
  }
}

void LocateKeyAtOrAfter(TableHandle handle, int keyNr, int32_t& recNo, std::string& key) {
  CallGuard guard(handle, true, Access::kRead, keyNr);
  if (!guard.ok()) return;
  if (!GatheredEntriesIn(*handle, keyNr)) return;
  TableControl& t = *handle;
  recNo = 0;
  if (key.size() > kMaxKeyLength) key.resize(kMaxKeyLength);
  if (!Find(t, keyNr, Cut(key), 0, recNo) && rmOk) StepForward(t, keyNr, recNo, key);
  if (!rmOk && (rmError == 0 || (rmError >= 10200 && rmError <= 10299))) FailAs(kNoKeyAtOrAfter);
}

void StepKeyForward(TableHandle handle, int keyNr, int32_t& recNo, std::string& key) {
  CallGuard guard(handle, true, Access::kRead, keyNr);
  if (!guard.ok()) return;
  if (!GatheredEntriesIn(*handle, keyNr)) return;
  StepForward(*handle, keyNr, recNo, key);
}

void StepKeyBackward(TableHandle handle, int keyNr, int32_t& recNo, std::string& key) {
  CallGuard guard(handle, true, Access::kRead, keyNr);
  if (!guard.ok()) return;
  if (!GatheredEntriesIn(*handle, keyNr)) return;
  StepBackward(*handle, keyNr, recNo, key);
}

void RewindKey(TableHandle handle, int keyNr) {
  CallGuard guard(handle, true, Access::kRead, keyNr);
  if (!guard.ok()) return;
  if (!GatheredEntriesIn(*handle, keyNr)) return;
  SectionControl& section = handle->sections[keyNr];
  section.depth = 0;
  section.positionValid = true;
}

int32_t KeyEntryCount(TableHandle handle, int keyNr) {
  CallGuard guard(handle, true, Access::kNone, keyNr);
  if (!guard.ok()) return 0;
  return handle->sections[keyNr].entryCount +
         static_cast<int32_t>(handle->gatheredKeys.entries[keyNr].starts.size());
}

int KeyLength(TableHandle handle, int keyNr) {
  CallGuard guard(handle, true, Access::kNone, keyNr);
  return guard.ok() ? handle->sections[keyNr].keyLength : 0;
}

// A refused call gives false as well, which looks the same as a key without duplicates.
bool KeyAllowsDuplicates(TableHandle handle, int keyNr) {
  CallGuard guard(handle, true, Access::kNone, keyNr);
  return guard.ok() && handle->sections[keyNr].duplicates;
}

}  // namespace recordmgr
