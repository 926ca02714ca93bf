// Keys built in bulk: entries of a key gathered while only this station may
// change the table, then put into the index in key order.
//
// Inserting the entries of a large run one by one in the order the records
// come touches the key's leaves at random: once the index outgrows the page
// buffers, nearly every insertion writes one page and reads another. Sorted
// first, the insertions walk the leaves from left to right, each leaf read
// and written about once per batch. While the index is at most twice the
// size of the page buffers the entries cost few transfers anyway: they are
// gathered in small batches then, for the processor's caches. A batch is
// bounded (GatheredKeysLimit for all keys of a
// table together), so the memory a run takes does not grow with the run; a
// run larger than that is put in as several sorted sweeps.
//
// The entries go in through the same insertion as single ones, so the index
// ends up with the same entries in the same order, its pages filled within
// the same bounds. Until they are in, the table is marked as being changed
// on disk (the first gathered entry marks it, as an insertion would): a
// program killed meanwhile leaves a table that the check calls damaged and
// the rebuild makes whole from its records, which were all written first.
#include <algorithm>
#include <cstring>

#include "recordmgr/internal.h"

namespace recordmgr {

// What the gathered entries of one table may take at most before they are
// put into the index: about 300,000 chart lines' worth of three keys.
size_t GatheredKeysLimit = size_t{8} << 20;
// ... while the index is held in the page buffers: about 7,000 chart lines.
constexpr size_t kSmallBatchBytes = size_t{1} << 19;
// What the sort of one key's batch may take beside the batch.
constexpr size_t kMostSortMemory = size_t{1} << 20;

namespace {

bool MayGather(const TableControl& t) {
  return !t.journal && !t.readOnly && (t.netState == nullptr || t.netState->writeLocked);
}

// The order of the index (CompareItem in btree.cc): bytes, a shorter text
// first, then the record number.
struct EntryOrder {
  const uint8_t* bytes;
  bool operator()(uint32_t a, uint32_t b) const {
    const uint8_t* x = bytes + a;
    const uint8_t* y = bytes + b;
    const int lx = x[0], ly = y[0];
    const int c = std::memcmp(x + 1, y + 1, static_cast<size_t>(std::min(lx, ly)));
    if (c != 0) return c < 0;
    if (lx != ly) return lx < ly;
    return LoadInt32(x + 1 + lx) < LoadInt32(y + 1 + ly);
  }
};

// The entries in index order. The first sixteen bytes of each text are
// compared first as two numbers, most significant byte first, then (for
// texts of at most sixteen bytes, which those numbers hold whole) the
// length and the record number: the entries' bytes need not be fetched for
// a comparison. A text shorter than that reads as padded with zeros, which
// orders it as the index does (a shorter text first) or leaves the pair
// equal so far. Pairs of longer texts equal so far are compared in full.
void SortEntries(GatheredKeys::Entries& e) {
  constexpr size_t kHeld = 16;
  struct Keyed {
    uint64_t high, low;
    uint32_t start;
    int32_t recNo;
    uint8_t length;
  };
  const uint8_t* bytes = e.bytes.data();
  const EntryOrder order{bytes};
  // A key's entries often come in order already (a counted-up number, or
  // one text throughout).
  if (std::is_sorted(e.starts.begin(), e.starts.end(), order)) return;
  // The numbers of a large batch would take memory beside the entries': it
  // is sorted by the entries alone (the index outgrew the page buffers, and
  // the sweeps cost the time, not the sort).
  if (e.starts.size() * sizeof(Keyed) > kMostSortMemory) {
    std::sort(e.starts.begin(), e.starts.end(), order);
    return;
  }
  std::vector<Keyed> keyed(e.starts.size());
  for (size_t i = 0; i < keyed.size(); ++i) {
    const uint8_t* entry = bytes + e.starts[i];
    uint8_t head[kHeld] = {};
    std::memcpy(head, entry + 1, std::min<size_t>(entry[0], kHeld));
    uint64_t high = 0, low = 0;
    for (int b = 0; b < 8; ++b) {
      high = high << 8 | head[b];
      low = low << 8 | head[8 + b];
    }
    keyed[i] = {high, low, e.starts[i], LoadInt32(entry + 1 + entry[0]), entry[0]};
  }
  std::sort(keyed.begin(), keyed.end(), [&order](const Keyed& a, const Keyed& b) {
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    if (a.length > kHeld && b.length > kHeld) return order(a.start, b.start);
    if (a.length != b.length) return a.length < b.length;
    return a.recNo < b.recNo;
  });
  for (size_t i = 0; i < keyed.size(); ++i) e.starts[i] = keyed[i].start;
}

}  // namespace

bool GatherKeyEntry(TableControl& t, int keyNr, int32_t recNo, std::string_view key) {
  GatheredKeys& g = t.gatheredKeys;
  if ((g.keys & (1u << keyNr)) == 0 || g.inserting || !MayGather(t)) return false;
  // While the index is not much larger than the page buffers an entry costs
  // few transfers, sorted or not; sorted, though, the entries go in at the
  // leaf the one before used (the insertion hint, btree.cc) on pages still
  // in the processor's caches. They are then gathered in small batches, so
  // that the memory stays small.
  const int64_t indexBytes = int64_t{t.frameCount} * t.frameSize;
  const bool inBuffers = indexBytes <= 2 * int64_t{GetPoolStats().buffers} * kMaxPageLength;
  const size_t limit = inBuffers ? std::min(GatheredKeysLimit, kSmallBatchBytes) : GatheredKeysLimit;
  SectionControl& section = t.sections[keyNr];
  const size_t length = std::min<size_t>(key.size(), kMaxKeyLength);
  if (length > section.keyLength) {
    Fail(kKeyTooLong);
    return true;
  }
  // The entry is as good as in the index: the table is being changed.
  if (!BeginChange(t)) return true;
  GatheredKeys::Entries& e = g.entries[keyNr];
  e.starts.push_back(static_cast<uint32_t>(e.bytes.size()));
  e.bytes.push_back(static_cast<uint8_t>(length));
  e.bytes.insert(e.bytes.end(), key.begin(), key.begin() + static_cast<ptrdiff_t>(length));
  uint8_t number[4];
  StoreInt32(number, recNo);
  e.bytes.insert(e.bytes.end(), number, number + 4);
  g.bytes += length + 5 + sizeof(uint32_t);
  if (g.bytes >= limit) InsertAllGathered(t);
  return true;
}

bool InsertGatheredEntries(TableControl& t, int keyNr) {
  GatheredKeys& g = t.gatheredKeys;
  GatheredKeys::Entries& e = g.entries[keyNr];
  if (e.starts.empty()) return true;
  SortEntries(e);
  g.inserting = true;
  size_t done = 0;
  for (; done < e.starts.size(); ++done) {
    const uint8_t* entry = e.bytes.data() + e.starts[done];
    const std::string_view text(reinterpret_cast<const char*>(entry + 1), entry[0]);
    InsertEntry(t, keyNr, LoadInt32(entry + 1 + entry[0]), text);
    if (!rmOk) break;
  }
  g.inserting = false;
  size_t freed = 0;
  for (size_t i = 0; i < done; ++i) freed += e.bytes[e.starts[i]] + 5u + sizeof(uint32_t);
  g.bytes -= freed;
  if (done < e.starts.size()) {
    // Those not yet in stay gathered: the next flush, release or close
    // tries them again and fails with its cause while it cannot.
    e.starts.erase(e.starts.begin(), e.starts.begin() + static_cast<ptrdiff_t>(done));
    return false;
  }
  e.starts.clear();
  e.bytes.clear();
  return true;
}

bool InsertAllGathered(TableControl& t) {
  for (int k = 1; k <= t.keyCount; ++k)
    if (!InsertGatheredEntries(t, k)) return false;
  return true;
}

bool FileInPieces::ReadAt(int64_t offset, void* out, uint32_t count) {
  const auto held = [&] {
    return offset >= start_ && offset + count <= start_ + static_cast<int64_t>(piece_.size());
  };
  if (!held()) {
    piece_.resize(std::max<uint32_t>(count, kAppendBufferBytes));
    uint32_t got = 0;
    if (!ReadSome(file_, offset, piece_.data(), static_cast<uint32_t>(piece_.size()), got)) {
      piece_.clear();
      return false;
    }
    piece_.resize(got);
    start_ = offset;
    if (!held()) {
      Fail(kShortRead);
      return false;
    }
  }
  std::memcpy(out, piece_.data() + (offset - start_), count);
  return true;
}

void BuildKeyInBulk(TableHandle handle, int keyNr, bool on) {
  CallGuard guard(handle, true, Access::kNone, keyNr);
  if (!guard.ok()) return;
  TableControl& t = *handle;
  GatheredKeys& g = t.gatheredKeys;
  if (on) {
    if (t.sections[keyNr].duplicates && !t.journal) g.keys |= static_cast<uint16_t>(1u << keyNr);
    return;
  }
  if (!InsertGatheredEntries(t, keyNr)) return;
  g.keys &= static_cast<uint16_t>(~(1u << keyNr));
  // The memory of a large run goes back once its keys are in.
  g.entries[keyNr] = GatheredKeys::Entries{};
}

void InsertGatheredKeys(TableHandle handle) {
  CallGuard guard(handle, true, Access::kNone);
  if (!guard.ok()) return;
  InsertAllGathered(*handle);
}

}  // namespace recordmgr
