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

#include "recordmgr/internal.h"

namespace recordmgr {
namespace {

constexpr int kUnderflowBelow = kPageOrder;  // a non-root page needs 31 items

// Room for the items of two pages, a new item and their separator.
uint8_t scratch[(2 * kMaxItems + 2) * kMaxItemLength];

// Byte-wise order of two short texts (keys hold at most 42 bytes): eight
// bytes at a time, read most significant first.
inline int CompareBytes(const uint8_t* a, const uint8_t* b, int n) {
  if constexpr (std::endian::native != std::endian::little) {
    const int c = std::memcmp(a, b, static_cast<size_t>(n));
    return (c > 0) - (c < 0);
  }
  for (; n >= 8; n -= 8, a += 8, b += 8) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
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

inline int CompareItem(const uint8_t* x, int lx, int32_t r, const uint8_t* item, bool dups) {
  int ly = item[Item::kTextLengthOffset];
  int c = CompareBytes(x, item + Item::kTextOffset, lx < ly ? lx : ly);
  if (c != 0) return c;
  if (lx != ly) return lx < ly ? -1 : 1;
  if (!dups) return 0;
  int32_t d = static_cast<int32_t>(static_cast<uint32_t>(r) -
                                   static_cast<uint32_t>(LoadInt32(item + Item::kRecNoOffset)));
  return (d > 0) - (d < 0);
}

// Bisection: true on an exact match (item mid); otherwise item hi is the
// greatest item below the search pair (0: none).
inline bool Search(const PageView& v, const uint8_t* x, int lx, int32_t r, bool dups, int& hi,
                   int& mid) {
  int lo = 1;
  hi = v.Count();
  mid = 0;
  if (hi == 0) return false;  // only a page left half-changed by a failed change
  const uint8_t* base = v.ItemAt(1);
  const int len = v.ItemLengthBytes();
  // The probes of a search depend on each other: asking for every line of
  // the page at once turns a chain of cache misses into about one.
  const uint8_t* end = base + hi * len;
  for (const uint8_t* line = base; line < end; line += 64) __builtin_prefetch(line);
  do {
    mid = (lo + hi) >> 1;
    int c = CompareItem(x, lx, r, base + (mid - 1) * len, dups);
    if (c <= 0) hi = mid - 1;
    if (c >= 0) lo = mid + 1;
  } while (hi >= lo);
  return lo - hi >= 2;
}

// Most steps give a text of the length the caller's string already has.
inline void AssignText(std::string& key, std::string_view text) {
  if (key.size() != text.size()) key.resize(text.size());
  if (!text.empty()) std::memcpy(key.data(), text.data(), text.size());
}

struct KeyText {
  const uint8_t* bytes;
  int length;
};
inline KeyText Cut(std::string_view key) {
  return {reinterpret_cast<const uint8_t*>(key.data()),
          static_cast<int>(std::min<size_t>(key.size(), kMaxKeyTextLength))};
}

bool Find(TableControl& t, int k, KeyText key, int32_t r, int32_t& recNo) {
  SectionControl& s = t.sections[k];
  s.positionValid = false;
  s.depth = 0;
  int32_t page = s.root;
  bool found = false;
  while (page != 0) {
    if (s.depth == kMaxPathDepth) {
      Fail(kTableDamaged);
      return false;
    }
    PageRef ref;
    if (!GetPage(t, k, page, ref)) return false;
    PageView v(ref.Bytes(), s.keyLength);
    PathEntry& e = s.path[s.depth++];
    e.page = page;
    int hi, mid;
    if (Search(v, key.bytes, key.length, r, s.duplicates, hi, mid)) {
      recNo = v.RecNo(mid);
      e.slot = static_cast<uint8_t>(mid);
      found = true;
      break;
    }
    e.slot = static_cast<uint8_t>(hi);
    page = v.ChildAfter(hi);
  }
  if (!found)
    while (s.depth > 0 && s.path[s.depth - 1].slot == 0) --s.depth;
  s.positionValid = true;
  return found;
}

// Descends from `next`, pushing path entries; `last` chooses the rightmost path.
bool Descend(TableControl& t, int k, int32_t next, bool last) {
  SectionControl& s = t.sections[k];
  while (next != 0) {
    if (s.depth == kMaxPathDepth) {
      Fail(kTableDamaged);
      return false;
    }
    PageRef ref;
    if (!GetPage(t, k, next, ref)) return false;
    PageView v(ref.Bytes(), s.keyLength);
    int slot = last ? v.Count() : 0;
    s.path[s.depth++] = {next, static_cast<uint8_t>(slot)};
    next = v.ChildAfter(slot);
  }
  return true;
}

bool StepForward(TableControl& t, int k, int32_t& recNo, std::string& key) {
  SectionControl& s = t.sections[k];
  if (!s.positionValid) {
    if (!s.resync) {
      Fail(kForwardNoPosition);
      return false;
    }
    int32_t ignored;
    Find(t, k, Cut(key), recNo, ignored);
    if (!rmOk) return false;
  }
  s.positionValid = false;
  int32_t next = s.root;
  if (s.depth > 0) {
    PathEntry& e = s.path[s.depth - 1];
    PageRef ref;
    if (!GetPage(t, k, e.page, ref)) return false;
    PageView v(ref.Bytes(), s.keyLength);
    next = v.ChildAfter(e.slot);
    // Within a leaf, the common case: the next item of the same page.
    if (next == 0 && e.slot < v.Count()) {
      ++e.slot;
      recNo = v.RecNo(e.slot);
      AssignText(key, v.TextView(e.slot));
      s.positionValid = true;
      return true;
    }
  }
  if (!Descend(t, k, next, false)) return false;
  while (s.depth > 0) {
    PathEntry& e = s.path[s.depth - 1];
    PageRef ref;
    if (!GetPage(t, k, e.page, ref)) return false;
    PageView v(ref.Bytes(), s.keyLength);
    if (e.slot < v.Count()) {
      ++e.slot;
      recNo = v.RecNo(e.slot);
      AssignText(key, v.TextView(e.slot));
      break;
    }
    s.depth = s.depth >= 2 ? s.depth - 1 : 0;
  }
  s.positionValid = true;
  if (s.depth == 0) {
    Fail(kEndOfKey);
    return false;
  }
  return true;
}

bool OutputCurrent(TableControl& t, int k, int32_t& recNo, std::string& key) {
  SectionControl& s = t.sections[k];
  PageRef ref;
  if (!GetPage(t, k, s.path[s.depth - 1].page, ref)) return false;
  PageView v(ref.Bytes(), s.keyLength);
  int slot = s.path[s.depth - 1].slot;
  recNo = v.RecNo(slot);
  AssignText(key, v.TextView(slot));
  return true;
}

bool StepBackward(TableControl& t, int k, int32_t& recNo, std::string& key) {
  SectionControl& s = t.sections[k];
  if (!s.positionValid) {
    if (!s.resync) {
      Fail(kBackwardNoPosition);
      return false;
    }
    int32_t ignored;
    bool found = Find(t, k, Cut(key), recNo, ignored);
    if (!rmOk) return false;
    if (!found) {
      // The greatest entry below the caller's pair is the answer itself.
      if (s.depth == 0) {
        Fail(kStartOfKey);
        return false;
      }
      return OutputCurrent(t, k, recNo, key);
    }
  }
  s.positionValid = false;
  int32_t next = s.root;
  if (s.depth > 0) {
    PathEntry& e = s.path[s.depth - 1];
    PageRef ref;
    if (!GetPage(t, k, e.page, ref)) return false;
    PageView v(ref.Bytes(), s.keyLength);
    if (e.slot > 0) --e.slot;
    next = v.ChildAfter(e.slot);
    // Within a leaf, the common case: the previous item of the same page.
    if (next == 0 && e.slot >= 1) {
      recNo = v.RecNo(e.slot);
      AssignText(key, v.TextView(e.slot));
      s.positionValid = true;
      return true;
    }
  }
  if (!Descend(t, k, next, true)) return false;
  while (s.depth >= 2 && s.path[s.depth - 1].slot == 0) --s.depth;
  if (s.depth >= 1 && s.path[s.depth - 1].slot == 0) s.depth = 0;
  s.positionValid = true;
  if (s.depth == 0) {
    Fail(kStartOfKey);
    return false;
  }
  return OutputCurrent(t, k, recNo, key);
}

// ---- Insertion -------------------------------------------------------------

enum class Step { kDone, kHandUp, kDuplicate, kNotFound, kUnderflow, kFailed };

struct Change {
  TableControl& t;
  int k;
  SectionControl& s;
  KeyText key;
  int32_t recNo;
  int itemLength;
  uint8_t* at(int i) const { return scratch + (i - 1) * itemLength; }
};

Step InsertAt(Change& c, int32_t p, int32_t parent, int r, int h, uint8_t* v) {
  const int L = c.s.keyLength;
  const int len = c.itemLength;
  PageRef pr;
  if (!GetPage(c.t, c.k, p, pr)) return Step::kFailed;
  PageView P(pr.Bytes(), L);
  int n = P.Count();
  if (n < kMaxItems) {
    if (!JournalPage(c.t, c.k, p, pr)) return Step::kFailed;
    P.MoveItems(h + 2, h + 1, n);
    P.CopyItem(h + 1, v);
    P.SetCount(n + 1);
    MarkDirty(pr);
    return Step::kDone;
  }
  if (parent != 0) {
    PageRef cr, sr;
    if (!GetPage(c.t, c.k, parent, cr)) return Step::kFailed;
    int cn = PageView(cr.Bytes(), L).Count();
    if (cn > 0) {
      bool right = r < cn;
      PageView C(cr.Bytes(), L);
      int32_t sib = right ? C.Child(r + 1) : C.ChildAfter(r - 1);
      if (!GetPage(c.t, c.k, sib, sr)) return Step::kFailed;
      if (!GetPage(c.t, c.k, p, pr)) return Step::kFailed;
      PageView S(sr.Bytes(), L);
      P = PageView(pr.Bytes(), L);
      C = PageView(cr.Bytes(), L);
      int sn = S.Count();
      if (sn < kMaxItems) {
        // Both pages, the new item and the separator, in key order.
        PageView& left = right ? P : S;
        PageView& rightPage = right ? S : P;
        int sep = right ? r + 1 : r;
        int i = 1;
        auto putOverflowing = [&] {
          std::memcpy(c.at(i), P.ItemAt(1), static_cast<size_t>(h) * len);
          i += h;
          std::memcpy(c.at(i++), v, len);
          std::memcpy(c.at(i), P.ItemAt(h + 1), static_cast<size_t>(n - h) * len);
          i += n - h;
        };
        if (right) {
          putOverflowing();
        } else {
          std::memcpy(c.at(i), S.ItemAt(1), static_cast<size_t>(sn) * len);
          i += sn;
        }
        std::memcpy(c.at(i), C.ItemAt(sep), len);
        StoreInt32(c.at(i) + Item::kChildOffset, rightPage.Leftmost());
        ++i;
        if (right) {
          std::memcpy(c.at(i), S.ItemAt(1), static_cast<size_t>(sn) * len);
          i += sn;
        } else {
          putOverflowing();
        }
        if (!JournalPage(c.t, c.k, p, pr) || !JournalPage(c.t, c.k, sib, sr) ||
            !JournalPage(c.t, c.k, parent, cr))
          return Step::kFailed;
        int m = sn + kMaxItems + 1;
        int nLeft = right ? (m + 1) / 2 : m / 2;
        int32_t rightNumber = right ? sib : p;
        std::memcpy(left.ItemAt(1), c.at(1), static_cast<size_t>(nLeft) * len);
        left.SetCount(nLeft);
        uint8_t* middle = c.at(nLeft + 1);
        rightPage.SetLeftmost(LoadInt32(middle + Item::kChildOffset));
        std::memcpy(rightPage.ItemAt(1), c.at(nLeft + 2), static_cast<size_t>(m - nLeft) * len);
        rightPage.SetCount(m - nLeft);
        StoreInt32(middle + Item::kChildOffset, rightNumber);
        C.CopyItem(sep, middle);
        MarkDirty(pr);
        MarkDirty(sr);
        MarkDirty(cr);
        return Step::kDone;
      }
    }
    if (!GetPage(c.t, c.k, p, pr)) return Step::kFailed;
    P = PageView(pr.Bytes(), L);
  }
  // Split: 31 items stay, the 32nd goes up, 31 move to a new page.
  int32_t q;
  PageRef qr;
  if (!NewPage(c.t, c.k, q, qr)) return Step::kFailed;
  PageView Q(qr.Bytes(), L);
  std::memcpy(c.at(1), P.ItemAt(1), static_cast<size_t>(h) * len);
  std::memcpy(c.at(h + 1), v, len);
  std::memcpy(c.at(h + 2), P.ItemAt(h + 1), static_cast<size_t>(n - h) * len);
  if (!JournalPage(c.t, c.k, p, pr)) return Step::kFailed;
  std::memcpy(P.ItemAt(1), c.at(1), static_cast<size_t>(kPageOrder) * len);
  P.SetCount(kPageOrder);
  uint8_t* up = c.at(kPageOrder + 1);
  Q.SetLeftmost(LoadInt32(up + Item::kChildOffset));
  std::memcpy(Q.ItemAt(1), c.at(kPageOrder + 2), static_cast<size_t>(kPageOrder) * len);
  Q.SetCount(kPageOrder);
  StoreInt32(up + Item::kChildOffset, q);
  std::memcpy(v, up, len);
  MarkDirty(pr);
  MarkDirty(qr);
  return Step::kHandUp;
}

Step InsertInto(Change& c, int32_t page, int32_t parent, int r, int depth, uint8_t* v) {
  if (page == 0) return Step::kHandUp;
  if (depth >= kMaxPathDepth) {
    Fail(kTableDamaged);
    return Step::kFailed;
  }
  PageRef ref;
  if (!GetPage(c.t, c.k, page, ref)) return Step::kFailed;
  PageView pv(ref.Bytes(), c.s.keyLength);
  int hi, mid;
  if (Search(pv, c.key.bytes, c.key.length, c.recNo, c.s.duplicates, hi, mid))
    return Step::kDuplicate;
  Step st = InsertInto(c, pv.ChildAfter(hi), page, hi, depth + 1, v);
  if (st != Step::kHandUp) return st;
  return InsertAt(c, page, parent, r, hi, v);
}

// ---- Removal -----------------------------------------------------------------

// Page a, reached through slot s of page cp, holds too few items: borrow from
// a sibling or merge with it.
Step Underflow(Change& c, int32_t cp, int32_t a, int s) {
  const int L = c.s.keyLength;
  const int len = c.itemLength;
  PageRef cr, ar, br;
  if (!GetPage(c.t, c.k, cp, cr)) return Step::kFailed;
  PageView C(cr.Bytes(), L);
  int cn = C.Count();
  if (cn == 0) {
    Fail(kTableDamaged);
    return Step::kFailed;
  }
  bool right = s < cn;
  int32_t b = right ? C.Child(s + 1) : C.ChildAfter(s - 1);
  if (!GetPage(c.t, c.k, b, br) || !GetPage(c.t, c.k, a, ar)) return Step::kFailed;
  PageView A(ar.Bytes(), L);
  PageView B(br.Bytes(), L);
  C = PageView(cr.Bytes(), L);
  int ma = A.Count();
  int mb = B.Count();
  int k = (mb - (kPageOrder - 1)) / 2;
  if (k <= 0 && ma + 1 + mb > kMaxItems) {
    Fail(kTableDamaged);
    return Step::kFailed;
  }
  // Every case changes or releases all three pages.
  if (!JournalPage(c.t, c.k, a, ar) || !JournalPage(c.t, c.k, b, br) ||
      !JournalPage(c.t, c.k, cp, cr))
    return Step::kFailed;
  if (right) {
    if (k > 0) {
      A.CopyItem(ma + 1, C.ItemAt(s + 1));
      A.SetChild(ma + 1, B.Leftmost());
      std::memcpy(A.ItemAt(ma + 2), B.ItemAt(1), static_cast<size_t>(k - 1) * len);
      C.CopyItem(s + 1, B.ItemAt(k));
      B.SetLeftmost(B.Child(k));
      C.SetChild(s + 1, b);
      B.MoveItems(1, k + 1, mb);
      B.SetCount(mb - k);
      A.SetCount(ma + k);
      MarkDirty(ar);
      MarkDirty(br);
      MarkDirty(cr);
      return Step::kDone;
    }
    A.CopyItem(ma + 1, C.ItemAt(s + 1));
    A.SetChild(ma + 1, B.Leftmost());
    std::memcpy(A.ItemAt(ma + 2), B.ItemAt(1), static_cast<size_t>(mb) * len);
    A.SetCount(ma + 1 + mb);
    C.MoveItems(s + 1, s + 2, cn);
    C.SetCount(cn - 1);
    MarkDirty(ar);
    MarkDirty(cr);
    if (!ReleasePage(c.t, c.k, b)) return Step::kFailed;
    return cn - 1 < kUnderflowBelow ? Step::kUnderflow : Step::kDone;
  }
  if (k > 0) {
    A.MoveItems(k + 1, 1, ma);
    A.CopyItem(k, C.ItemAt(s));
    A.SetChild(k, A.Leftmost());
    std::memcpy(A.ItemAt(1), B.ItemAt(mb - k + 2), static_cast<size_t>(k - 1) * len);
    A.SetLeftmost(B.Child(mb - k + 1));
    C.CopyItem(s, B.ItemAt(mb - k + 1));
    C.SetChild(s, a);
    B.SetCount(mb - k);
    A.SetCount(ma + k);
    MarkDirty(ar);
    MarkDirty(br);
    MarkDirty(cr);
    return Step::kDone;
  }
  B.CopyItem(mb + 1, C.ItemAt(s));
  B.SetChild(mb + 1, A.Leftmost());
  std::memcpy(B.ItemAt(mb + 2), A.ItemAt(1), static_cast<size_t>(ma) * len);
  B.SetCount(mb + 1 + ma);
  C.SetCount(cn - 1);
  MarkDirty(br);
  MarkDirty(cr);
  if (!ReleasePage(c.t, c.k, a)) return Step::kFailed;
  return cn - 1 < kUnderflowBelow ? Step::kUnderflow : Step::kDone;
}

// Moves the last item of the rightmost leaf under page p into item m of
// page target (keeping that item's child).
Step TakeLast(Change& c, int32_t p, int32_t target, int m, int depth) {
  if (depth >= kMaxPathDepth) {
    Fail(kTableDamaged);
    return Step::kFailed;
  }
  const int L = c.s.keyLength;
  PageRef pr;
  if (!GetPage(c.t, c.k, p, pr)) return Step::kFailed;
  PageView P(pr.Bytes(), L);
  int n = P.Count();
  int32_t next = P.ChildAfter(n);
  if (next != 0) {
    Step st = TakeLast(c, next, target, m, depth + 1);
    if (st == Step::kUnderflow) return Underflow(c, p, next, n);
    return st;
  }
  if (n == 0) {
    Fail(kTableDamaged);
    return Step::kFailed;
  }
  uint8_t last[kMaxItemLength];
  std::memcpy(last, P.ItemAt(n), c.itemLength);
  PageRef tr;
  if (!GetPage(c.t, c.k, target, tr)) return Step::kFailed;
  if (!JournalPage(c.t, c.k, target, tr)) return Step::kFailed;
  uint8_t* item = PageView(tr.Bytes(), L).ItemAt(m);
  // The item keeps its child: record number, text length and text change.
  std::memcpy(item + Item::kRecNoOffset, last + Item::kRecNoOffset, 4);
  std::memcpy(item + Item::kTextLengthOffset, last + Item::kTextLengthOffset,
              c.itemLength - Item::kTextLengthOffset);
  MarkDirty(tr);
  if (!GetPage(c.t, c.k, p, pr) || !JournalPage(c.t, c.k, p, pr)) return Step::kFailed;
  PageView(pr.Bytes(), L).SetCount(n - 1);
  MarkDirty(pr);
  return n - 1 < kUnderflowBelow ? Step::kUnderflow : Step::kDone;
}

Step RemoveFrom(Change& c, int32_t page, int depth) {
  if (page == 0) return Step::kNotFound;
  if (depth >= kMaxPathDepth) {
    Fail(kTableDamaged);
    return Step::kFailed;
  }
  PageRef ref;
  if (!GetPage(c.t, c.k, page, ref)) return Step::kFailed;
  PageView P(ref.Bytes(), c.s.keyLength);
  int hi, mid;
  bool found = Search(P, c.key.bytes, c.key.length, c.recNo, c.s.duplicates, hi, mid);
  int32_t q = P.ChildAfter(hi);
  Step st;
  if (found) {
    if (q == 0) {
      if (!JournalPage(c.t, c.k, page, ref)) return Step::kFailed;
      int n = P.Count();
      P.MoveItems(mid, mid + 1, n);
      P.SetCount(n - 1);
      MarkDirty(ref);
      return n - 1 < kUnderflowBelow ? Step::kUnderflow : Step::kDone;
    }
    st = TakeLast(c, q, page, mid, depth + 1);
  } else {
    st = RemoveFrom(c, q, depth + 1);
  }
  if (st == Step::kUnderflow) return Underflow(c, page, q, hi);
  return st;
}

SectionControl* KeySection(TableHandle t, int keyNr) {
  return &t->sections[keyNr];
}

}  // namespace

void InvalidateAllPositions(TableControl& t) {
  for (int k = 1; k <= t.keyCount; ++k) t.sections[k].positionValid = false;
}

void InsertKey(TableHandle handle, int keyNr, int32_t recNo, std::string_view key) {
  CallGuard guard(handle, true, Access::kWrite, keyNr);
  if (!guard.ok()) return;
  TableControl& t = *handle;
  SectionControl& s = *KeySection(handle, keyNr);
  KeyText text = Cut(key);
  if (text.length > s.keyLength) {
    Fail(kKeyTooLong);
    return;
  }
  if (!BeginChange(t)) return;
  // In journal mode the header image follows the first page allocation.
  JournalScope journal(t, keyNr, kInsertKeyUndone);
  s.positionValid = false;
  t.touched = false;
  Change c{t, keyNr, s, text, recNo, ItemLength(s.keyLength)};
  uint8_t v[kMaxItemLength] = {};
  StoreInt32(v + Item::kRecNoOffset, recNo);
  StoreInt32(v + Item::kChildOffset, 0);
  v[Item::kTextLengthOffset] = static_cast<uint8_t>(text.length);
  std::memcpy(v + Item::kTextOffset, text.bytes, static_cast<size_t>(text.length));
  Step st = InsertInto(c, s.root, 0, -1, 0, v);
  if (st == Step::kHandUp) {
    int32_t page;
    PageRef ref;
    if (NewPage(t, keyNr, page, ref)) {
      PageView root(ref.Bytes(), s.keyLength);
      root.SetCount(1);
      root.SetLeftmost(s.root);
      root.CopyItem(1, v);
      MarkDirty(ref);
      s.root = page;
      st = Step::kDone;
    } else {
      st = Step::kFailed;
    }
  }
  if (st == Step::kDuplicate) Fail(kInsertKeyPresent);
  if (st == Step::kDone) {
    ++s.entryCount;
    s.headerDirty = true;
  }
  if (st == Step::kFailed && t.touched) t.needsRebuild = true;
}

void RemoveKey(TableHandle handle, int keyNr, int32_t recNo, std::string_view key) {
  CallGuard guard(handle, true, Access::kWrite, keyNr);
  if (!guard.ok()) return;
  TableControl& t = *handle;
  SectionControl& s = *KeySection(handle, keyNr);
  if (!BeginChange(t)) return;
  JournalScope journal(t, keyNr, kRemoveKeyUndone);
  if (t.journal && !JournalHeader(t, keyNr, -2)) return;
  s.positionValid = false;
  t.touched = false;
  Change c{t, keyNr, s, Cut(key), recNo, ItemLength(s.keyLength)};
  Step st = RemoveFrom(c, s.root, 0);
  if (st == Step::kUnderflow) {
    PageRef ref;
    if (!GetPage(t, keyNr, s.root, ref)) {
      st = Step::kFailed;
    } else {
      PageView root(ref.Bytes(), s.keyLength);
      if (root.Count() == 0) {
        int32_t old = s.root;
        s.root = root.Leftmost();
        s.headerDirty = true;
        if (!ReleasePage(t, keyNr, old)) st = Step::kFailed;
      }
    }
    if (st != Step::kFailed) st = Step::kDone;
  }
  if (st == Step::kNotFound) Fail(kRemoveKeyNotPresent);
  if (st == Step::kDone) {
    --s.entryCount;
    s.headerDirty = true;
  }
  if (st == Step::kFailed && t.touched) t.needsRebuild = true;
}

void LocateKey(TableHandle handle, int keyNr, int32_t& recNo, std::string_view key) {
  CallGuard guard(handle, true, Access::kRead, keyNr);
  if (!guard.ok()) return;
  TableControl& t = *handle;
  SectionControl& s = t.sections[keyNr];
  recNo = 0;
  KeyText text = Cut(key);
  bool found = Find(t, keyNr, text, 0, recNo);
  if (!found && rmOk) {
    if (s.duplicates) {
      // The first entry after (Key, 0) is the lowest record with that text.
      int32_t r = 0;
      t.scratchKey.assign(key.substr(0, static_cast<size_t>(text.length)));
      if (StepForward(t, keyNr, r, t.scratchKey) &&
          t.scratchKey.size() == static_cast<size_t>(text.length) &&
          std::memcmp(t.scratchKey.data(), text.bytes, static_cast<size_t>(text.length)) == 0) {
        recNo = r;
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
  TableControl& t = *handle;
  recNo = 0;
  if (key.size() > kMaxKeyTextLength) key.resize(kMaxKeyTextLength);
  if (!Find(t, keyNr, Cut(key), 0, recNo) && rmOk) StepForward(t, keyNr, recNo, key);
  if (!rmOk && (rmError == 0 || (rmError >= 10200 && rmError <= 10299))) FailAs(kNoKeyAtOrAfter);
}

void StepKeyForward(TableHandle handle, int keyNr, int32_t& recNo, std::string& key) {
  CallGuard guard(handle, true, Access::kRead, keyNr);
  if (!guard.ok()) return;
  StepForward(*handle, keyNr, recNo, key);
}

void StepKeyBackward(TableHandle handle, int keyNr, int32_t& recNo, std::string& key) {
  CallGuard guard(handle, true, Access::kRead, keyNr);
  if (!guard.ok()) return;
  StepBackward(*handle, keyNr, recNo, key);
}

void RewindKey(TableHandle handle, int keyNr) {
  CallGuard guard(handle, true, Access::kRead, keyNr);
  if (!guard.ok()) return;
  SectionControl& s = handle->sections[keyNr];
  s.depth = 0;
  s.positionValid = true;
}

int32_t KeyEntryCount(TableHandle handle, int keyNr) {
  CallGuard guard(handle, true, Access::kNone, keyNr);
  return guard.ok() ? handle->sections[keyNr].entryCount : 0;
}

int KeyLength(TableHandle handle, int keyNr) {
  CallGuard guard(handle, true, Access::kNone, keyNr);
  return guard.ok() ? handle->sections[keyNr].keyLength : 0;
}

bool KeyAllowsDuplicates(TableHandle handle, int keyNr) {
  CallGuard guard(handle, true, Access::kNone, keyNr);
  return guard.ok() && handle->sections[keyNr].duplicates;
}

}  // namespace recordmgr
