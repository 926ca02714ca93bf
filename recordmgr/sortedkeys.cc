// Keys built from sorted pairs (see sortedkeys.h).
//
// The shape of a key's tree follows from its entry count alone: the lowest
// height that holds them, and at every page as few children as keep them
// within their bounds, the entries shared out evenly among them. So the
// pages fill to 62 items where they can, and no page but the root holds
// fewer than 31. The pages are made in post order (a page once the pages
// below it are made) and numbered as they are made, so that every key's
// pages are 1..P with the root last, the frames can be written in file
// order, and a key holds only one page per level in memory meanwhile.
#include "recordmgr/sortedkeys.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "recordmgr/internal.h"

namespace recordmgr {
namespace {

// Frames written in one piece.
constexpr size_t kPieceBytes = size_t{1} << 20;

// Entries a subtree of `height` levels holds at most: 63^h - 1.
int64_t MostEntries(int height) {
  int64_t n = 1;
  for (int i = 0; i < height; ++i) n *= kMaxItems + 1;
  return n - 1;
}

int TreeHeight(int64_t entries) {
  int height = 1;
  while (MostEntries(height) < entries) ++height;
  return height;
}

// Children of a page `height` levels above the leaves that holds `entries`
// in its subtree: the fewest that hold them, and at least 32 below a page
// other than the root (31 items), 2 below the root (1 item).
int ChildrenOf(int height, int64_t entries, bool root) {
  const int64_t below = MostEntries(height - 1) + 1;
  const int64_t fewest = (entries + below) / below;  // ceil((entries + 1) / below)
  return static_cast<int>(std::max<int64_t>(fewest, root ? 2 : kPageOrder + 1));
}

// Entries of child i of a page holding `entries` in `children` subtrees.
int64_t ChildEntries(int64_t entries, int children, int i) {
  const int64_t shared = entries - (children - 1);
  return shared / children + (i < shared % children ? 1 : 0);
}

int32_t PagesOf(int height, int64_t entries, bool root) {
  if (height == 1) return 1;
  const int children = ChildrenOf(height, entries, root);
  const int64_t shared = entries - (children - 1);
  const int more = static_cast<int>(shared % children);
  const int64_t each = shared / children;
  int32_t pages = 1 + (children - more) * PagesOf(height - 1, each, false);
  if (more > 0) pages += more * PagesOf(height - 1, each + 1, false);
  return pages;
}

// Whether every page of the shape holds 31..62 items (the root 1..62):
// the pages are made into buffers of 62 items, so this is made sure of
// before the first page is.
bool ShapeFits(int height, int64_t entries, bool root) {
  if (height == 1) return entries <= kMaxItems && (root || entries >= kPageOrder);
  const int children = ChildrenOf(height, entries, root);
  if (children > kMaxItems + 1 || (!root && children < kPageOrder + 1)) return false;
  const int64_t shared = entries - (children - 1);
  const int64_t each = shared / children;
  return ShapeFits(height - 1, each, false) &&
         (shared % children == 0 || ShapeFits(height - 1, each + 1, false));
}

// Makes the pages of one key, one per call, in post order.
class PageMaker {
 public:
  PageMaker(const KeyPairs& pairs, const std::vector<bool>& dropped, int keyLength)
      : pairs_(pairs), dropped_(dropped), keyLength_(keyLength) {
    for (size_t i = 0; i < pairs.Size(); ++i)
      if (!IsDropped(pairs.RecNo(i))) ++entries_;
    if (entries_ == 0) return;
    const int height = TreeHeight(entries_);
    fits_ = height <= kMaxPathDepth && ShapeFits(height, entries_, true);
    if (!fits_) return;
    pages_ = PagesOf(height, entries_, true);
    for (auto& level : levels_) level.page.assign(static_cast<size_t>(PageSizeFor(keyLength)), 0);
    Push(height, entries_, true);
  }
  bool Fits() const { return fits_; }
  int64_t Entries() const { return entries_; }
  int32_t Pages() const { return pages_; }

  // The next page into `out`, all zeros on entry.
  void Next(uint8_t* out) {
    Level& top = levels_[depth_ - 1];
    if (top.height == 1) {
      PageView leaf(out, keyLength_);
      for (int i = 1; i <= top.entries; ++i) TakeItem(leaf, i);
      leaf.SetCount(static_cast<int>(top.entries));
    } else {
      PageView inner(top.page.data(), keyLength_);
      inner.SetCount(top.children - 1);
      std::memcpy(out, top.page.data(), static_cast<size_t>(inner.UsedLength()));
    }
    const int32_t number = ++made_;
    if (--depth_ == 0) return;
    Level& parent = levels_[depth_ - 1];
    PageView view(parent.page.data(), keyLength_);
    view.SetChildAfter(parent.next, number);
    if (++parent.next < parent.children) {
      TakeItem(view, parent.next);
      Push(parent.height - 1, ChildEntries(parent.entries, parent.children, parent.next), false);
    }
  }

 private:
  struct Level {
    int height = 0;
    int64_t entries = 0;
    int children = 0;
    int next = 0;  // children made so far
    std::vector<uint8_t> page;
  };

  bool IsDropped(int32_t recNo) const {
    return recNo >= 0 && static_cast<size_t>(recNo) < dropped_.size() && dropped_[recNo];
  }

  // Levels from `height` down to a leaf, each the first child of the one
  // before.
  void Push(int height, int64_t entries, bool root) {
    for (;;) {
      Level& level = levels_[depth_++];
      level.height = height;
      level.entries = entries;
      level.next = 0;
      if (height == 1) return;
      level.children = ChildrenOf(height, entries, root);
      std::fill(level.page.begin(), level.page.end(), 0);
      entries = ChildEntries(entries, level.children, 0);
      --height;
      root = false;
    }
  }

  // The next pair as item `slot` of `view`, with no child yet.
  void TakeItem(PageView& view, int slot) {
    while (IsDropped(pairs_.RecNo(cursor_))) ++cursor_;
    uint8_t* item = view.ItemAt(slot);
    const std::string_view text = pairs_.Text(cursor_);
    StoreInt32(item + Item::kRecNoOffset, pairs_.RecNo(cursor_));
    StoreInt32(item + Item::kChildOffset, 0);
    item[Item::kTextLengthOffset] = static_cast<uint8_t>(text.size());
    std::memcpy(item + Item::kTextOffset, text.data(), text.size());
    // Whatever the page held there before (an inner page is made again
    // in its buffer) must not show past the text.
    std::memset(item + Item::kTextOffset + text.size(), 0,
                static_cast<size_t>(keyLength_) - text.size());
    ++cursor_;
  }

  const KeyPairs& pairs_;
  const std::vector<bool>& dropped_;
  int keyLength_;
  int64_t entries_ = 0;
  bool fits_ = true;
  int32_t pages_ = 0;
  int32_t made_ = 0;
  size_t cursor_ = 0;
  Level levels_[kMaxPathDepth];
  int depth_ = 0;
};

}  // namespace

bool KeyPairs::Add(int32_t recNo, std::string_view text) {
  if (texts_.size() + text.size() + 1 > UINT32_MAX) return false;
  uint8_t first[8] = {};
  std::memcpy(first, text.data(), std::min<size_t>(text.size(), 8));
  uint64_t prefix;
  std::memcpy(&prefix, first, 8);
  if constexpr (std::endian::native == std::endian::little) prefix = __builtin_bswap64(prefix);
  entries_.push_back({prefix, static_cast<uint32_t>(texts_.size()), recNo});
  texts_.push_back(static_cast<uint8_t>(text.size()));
  texts_.insert(texts_.end(), text.begin(), text.end());
  return true;
}

bool KeyPairs::SameText(size_t i, size_t j) const {
  if (entries_[i].prefix != entries_[j].prefix) return false;
  return Text(i) == Text(j);
}

void KeyPairs::Sort() {
  const uint8_t* texts = texts_.data();
  const auto less = [texts](const Entry& a, const Entry& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    const uint8_t* x = texts + a.at;
    const uint8_t* y = texts + b.at;
    const int lx = x[0], ly = y[0];
    // The first 8 bytes are equal (or the shorter text ended within them).
    const int common = std::min(lx, ly);
    if (common > 8) {
      const int c = std::memcmp(x + 9, y + 9, static_cast<size_t>(common - 8));
      if (c != 0) return c < 0;
    }
    if (lx != ly) return lx < ly;
    return a.recNo < b.recNo;
  };
  const size_t n = entries_.size();
  if (n < 512) {
    std::sort(entries_.begin(), entries_.end(), less);
    return;
  }
  // The prefixes into order by their bytes, a byte a pass from the lowest
  // (a pass where every prefix has the same byte is left out): no
  // comparison, and pairs of one prefix keep the order they came in.
  std::vector<size_t> counts(8 * 256, 0);
  for (const Entry& e : entries_)
    for (int b = 0; b < 8; ++b) ++counts[b * 256 + ((e.prefix >> (8 * b)) & 0xFF)];
  std::vector<Entry> other(n);
  Entry* from = entries_.data();
  Entry* to = other.data();
  for (int b = 0; b < 8; ++b) {
    size_t* count = counts.data() + b * 256;
    if (count[(from[0].prefix >> (8 * b)) & 0xFF] == n) continue;
    size_t at = 0;
    for (int d = 0; d < 256; ++d) {
      const size_t c = count[d];
      count[d] = at;
      at += c;
    }
    for (size_t i = 0; i < n; ++i) to[count[(from[i].prefix >> (8 * b)) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  if (from != entries_.data()) entries_.swap(other);
  // A run of one prefix is in order already when its texts are one text
  // and its records came in rising order (as a rebuild adds them);
  // otherwise the whole comparison puts it in order.
  for (size_t i = 0; i < n;) {
    size_t end = i + 1;
    bool ordered = true;
    while (end < n && entries_[end].prefix == entries_[i].prefix) {
      if (ordered && (entries_[end].recNo <= entries_[end - 1].recNo || !SameText(i, end)))
        ordered = false;
      ++end;
    }
    if (!ordered) std::sort(entries_.begin() + i, entries_.begin() + end, less);
    i = end;
  }
}

bool WriteFreshIndex(TableControl& t, const std::vector<KeyPairs>& keys,
                     const std::vector<bool>& dropped) {
  std::vector<PageMaker> makers;
  makers.reserve(keys.size());
  int32_t frames = 0;
  for (size_t k = 0; k < keys.size() && k < t.keyCount; ++k) {
    const SectionControl& s = t.sections[k + 1];
    if (s.allocated != 0 || s.entryCount != 0) {
      // Only an index with nothing in it can be written over.
      Fail(kTableDamaged);
      return false;
    }
    makers.emplace_back(keys[k], dropped, s.keyLength);
    if (!makers.back().Fits()) {
      Fail(kTableDamaged);
      return false;
    }
    frames = std::max(frames, makers.back().Pages());
  }
  if (frames == 0) return true;  // no key, or none with an entry
  const int32_t frameSize = t.frameSize;
  const int32_t perPiece = std::max<int32_t>(1, static_cast<int32_t>(kPieceBytes / frameSize));
  std::vector<uint8_t> piece(static_cast<size_t>(std::min(perPiece, frames)) *
                             static_cast<size_t>(frameSize));
  for (int32_t first = 1; first <= frames; first += perPiece) {
    const int32_t count = std::min(perPiece, frames - first + 1);
    const size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(frameSize);
    std::fill(piece.begin(), piece.begin() + static_cast<ptrdiff_t>(bytes), 0);
    for (int32_t f = 0; f < count; ++f)
      for (size_t k = 0; k < makers.size(); ++k)
        if (first + f <= makers[k].Pages())
          makers[k].Next(piece.data() + static_cast<size_t>(f) * frameSize +
                         t.sections[k + 1].baseOffset);
    if (!WriteAt(t.indexFile, IndexPageOffset(first, frameSize, 0), piece.data(),
                 static_cast<uint32_t>(bytes)))
      return false;
  }
  for (size_t k = 0; k < makers.size(); ++k) {
    SectionControl& s = t.sections[k + 1];
    s.allocated = makers[k].Pages();
    s.root = makers[k].Pages();
    s.entryCount = static_cast<int32_t>(makers[k].Entries());
    s.freeHead = -1;
    s.freeCount = 0;
    s.positionValid = false;
    s.depth = 0;
    s.headerDirty = true;
  }
  t.frameCount = std::max(t.frameCount, frames);
  return true;
}

}  // namespace recordmgr
