// The page-buffer pool shared by all open tables.
//
// Buffers sit on one circular ring in most-recently-used order: the node
// after the head is the most recently used, the head itself the next victim.
// A hash index beside the ring finds the buffer of (table, key, page)
// without walking the ring; the ring alone decides the victims, so the
// buffers chosen are those a walk would choose.
//
// A fetch of a page already held touches only its index entry, which holds
// the page's name, and the ring's links, which are kept apart from the
// buffers' other state: on a big import the buffers' pages push everything
// else out of the processor's caches, and each further line a fetch had to
// read from memory cost it as much as the rest of the fetch.
//
// Pages are held in their file layout, so a read or a save is one transfer.
// Each buffer is two halves, each a node of the ring: a page that fits in
// half a buffer (every page of the patient tables' keys but the longest)
// takes one half, a wider one a whole buffer, its second half then off the
// ring. So the same memory holds twice the pages of narrow keys, and a big
// import reads and writes each index page far less often.
// The expanded-memory store of the DOS program is ordinary memory here: its
// buffers are counted apart (the high word of the start result) but live in
// the same arena.
#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/dos/read_mapping.h"
#include "recordmgr/internal.h"

namespace recordmgr {
namespace {

constexpr int32_t kNodeBytes = kBufferNodeBytes;
constexpr int32_t kHalfBufferBytes = kPageBufferBytes / 2;

bool IsWide(const TableControl& t, int key) {
  return t.sections[key].unitSize > kHalfBufferBytes;
}

struct BufferNode {
  TableControl* owner = nullptr;
  int32_t page = 0;
  int16_t key = 0;
  bool dirty = false;
  // When the buffer was last marked changed, on the pool's change clock.
  uint64_t changedAt = 0;
  bool inEms = false;
  bool journaled = false;
  // An even node holds a page wider than half a buffer; its odd twin is
  // then off the ring (absorbed) until the page leaves the buffer.
  bool wide = false;
  bool absorbed = false;
#ifndef NDEBUG
  // Counts the changes of owner, so that a reference made before one is
  // known to be stale.
  uint32_t generation = 0;
#endif
};

class Pool {
 public:
  bool Create(int32_t heapReserve, uint16_t emsLimit, int32_t& result);
  void Free();
  bool active() const { return !nodes_.empty(); }

  int32_t Find(const TableControl* t, int key, int32_t page) const {
    uint32_t i = Hash(t, key, page) & mask_;
    while (true) {
      const Slot& slot = slots_[i];
      if (slot.node < 0) return -1;
      if (slot.page == page && slot.owner == t && slot.key == key) return slot.node;
      i = (i + 1) & mask_;
    }
  }

  // n, which holds page `page` of key `key` of t (none: t is null), becomes
  // the most recently used buffer.
  void MoveToMru(int32_t n, TableControl* t, int key, int32_t page) {
    Remember(n, t, key, page);
    if (links_[head_].next == n) return;
    if (n == head_) {
      head_ = links_[head_].prev;
      return;
    }
    Unlink(n);
    InsertAfterHead(n);
  }
  void MoveToMru(int32_t n) {
    const BufferNode& b = nodes_[n];
    MoveToMru(n, b.owner, b.key, b.page);
  }

  void Remember(int32_t n, TableControl* t, int key, int32_t page) {
    if (t == nullptr) {
      lastPage = LastPage{};
      return;
    }
    lastPage.owner = t;
    lastPage.key = static_cast<int16_t>(key);
    lastPage.page = page;
    lastPage.ref = RefTo(n);
  }

  uint8_t* DataOf(int32_t n) const {
    return arena_.get() + static_cast<size_t>(n) * kHalfBufferBytes;
  }
  PageRef RefTo(int32_t n) const {
#ifndef NDEBUG
    return PageRef(n, DataOf(n), nodes_[n].generation);
#else
    return PageRef(n, DataOf(n), 0);
#endif
  }

  // Whether n is among the `window` most recently used buffers.
  bool AmongMostRecent(int32_t n, int window) const {
    int32_t cur = links_[head_].next;
    for (int i = 0; i < window && i < onRing_; ++i, cur = links_[cur].next)
      if (cur == n) return true;
    return false;
  }

  // n takes page `page` of key `key` of t (none: t is null); a wide page
  // takes n's twin too, which must be free.
  void SetOwner(int32_t n, TableControl* t, int key, int32_t page, bool wide = false) {
    lastPage = LastPage{};
    BufferNode& b = nodes_[n];
    if (b.wide != wide) {
      if (wide) {
        TakeTwin(n + 1);
      } else {
        ReturnTwin(n + 1);
      }
      b.wide = wide;
    }
    if (b.owner) IndexRemove(n);
#ifndef NDEBUG
    ++b.generation;
#endif
    b.owner = t;
    b.key = static_cast<int16_t>(key);
    b.page = page;
    b.dirty = false;
    b.journaled = false;
    if (t) IndexInsert(n);
  }

  void GatherFree() {
    lastPage = LastPage{};
    int32_t cur = head_;
    // Moving the owned nodes in place keeps them in order; none is "found".
    for (int32_t i = 0; i < onRing_; ++i) {
      int32_t prev = links_[cur].prev;
      if (nodes_[cur].owner) MoveToMru(cur);
      cur = prev;
    }
    lastPage = LastPage{};
  }

  BufferNode& node(int32_t n) {
    return nodes_[n];
  }
  int32_t head() const {
    return head_;
  }
  // Nodes: two a buffer.
  int32_t count() const {
    return static_cast<int32_t>(nodes_.size());
  }
  int32_t buffers() const {
    return count_;
  }
  int32_t emsCount() const {
    return emsCount_;
  }
  int32_t heapBytesUsed() const {
    return heapBytes_;
  }

  // The even node of the least recently used buffer whose halves hold no
  // page a caller may still have a reference to.
  int32_t WideVictim() const {
    auto isRecent = [&](int32_t n) { return AmongMostRecent(n, kPageRefWindow); };
    int32_t cur = head_;
    for (int32_t i = 0; i < onRing_; ++i, cur = links_[cur].prev) {
      const int32_t even = cur & ~1;
      if (!isRecent(even) && (nodes_[even + 1].absorbed || !isRecent(even + 1))) return even;
    }
    return -1;  // not with eight buffers or more
  }

  int64_t reads = 0;
  int64_t writes = 0;

 private:
  static uint32_t Hash(const TableControl* t, int key, int32_t page) {
    uint64_t h = reinterpret_cast<uintptr_t>(t) >> 4;
    h ^= static_cast<uint64_t>(static_cast<uint32_t>(page)) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<uint64_t>(key) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
    return static_cast<uint32_t>(h * 0xBF58476D1CE4E5B9ull >> 32);
  }
  // A free odd node leaves the ring, its half now part of its twin's page.
  void TakeTwin(int32_t twin) {
    if (twin == head_) head_ = links_[head_].prev;
    Unlink(twin);
    nodes_[twin].absorbed = true;
    --onRing_;
  }
  // The twin comes back, free, as the next victim.
  void ReturnTwin(int32_t twin) {
    nodes_[twin].absorbed = false;
    const int32_t before = links_[head_].prev;
    links_[twin].prev = before;
    links_[twin].next = head_;
    links_[before].next = twin;
    links_[head_].prev = twin;
    head_ = twin;
    ++onRing_;
  }

  void Unlink(int32_t n) {
    const Link& l = links_[n];
    links_[l.prev].next = l.next;
    links_[l.next].prev = l.prev;
  }
  void InsertAfterHead(int32_t n) {
    int32_t after = links_[head_].next;
    links_[n].prev = head_;
    links_[n].next = after;
    links_[after].prev = n;
    links_[head_].next = n;
  }
  void IndexInsert(int32_t n) {
    const BufferNode& b = nodes_[n];
    uint32_t i = Hash(b.owner, b.key, b.page) & mask_;
    while (slots_[i].node >= 0) i = (i + 1) & mask_;
    slots_[i] = Slot{b.owner, b.page, b.key, static_cast<int16_t>(n)};
  }
  // Linear probing with backward-shift deletion: no tombstones, so lookups
  // stay short however long the program runs.
  void IndexRemove(int32_t n) {
    const BufferNode& b = nodes_[n];
    uint32_t i = Hash(b.owner, b.key, b.page) & mask_;
    while (slots_[i].node != n) i = (i + 1) & mask_;
    uint32_t hole = i;
    uint32_t j = i;
    while (true) {
      j = (j + 1) & mask_;
      const Slot& c = slots_[j];
      if (c.node < 0) break;
      uint32_t home = Hash(c.owner, c.key, c.page) & mask_;
      // Move c into the hole when its home does not lie in (hole, j].
      if (((j - home) & mask_) >= ((j - hole) & mask_)) {
        slots_[hole] = c;
        hole = j;
      }
    }
    slots_[hole] = Slot{};
  }

  // An entry of the hash index: the buffer and the name of its page. Four
  // entries share a cache line.
  struct Slot {
    const TableControl* owner = nullptr;
    int32_t page = 0;
    int16_t key = 0;
    int16_t node = -1;  // at most twice kMaxPageBuffers
  };
  static_assert(sizeof(Slot) == 16 && 2 * kMaxPageBuffers <= INT16_MAX);
  // The buffer's neighbours on the ring.
  struct Link {
    int32_t next = -1;
    int32_t prev = -1;
  };

  std::vector<BufferNode> nodes_;
  std::vector<Link> links_;
  struct FreeArena {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t[], FreeArena> arena_;
  std::vector<Slot> slots_;
  uint32_t mask_ = 0;
  int32_t head_ = -1;
  int32_t count_ = 0;   // buffers
  int32_t onRing_ = 0;  // nodes not absorbed
  int32_t emsCount_ = 0;
  int32_t heapBytes_ = 0;
};

Pool pool;

bool Pool::Create(int32_t heapReserve, uint16_t emsLimit, int32_t& result) {
  bool limitToEight = (heapReserve & (1 << 30)) != 0;
  int64_t reserve = heapReserve & ~(1 << 30);
  int64_t heapUsed = 0;
  int32_t ems = 0;
  int32_t conventional = 0;
  auto freeHeap = [&] { return int64_t{kHostHeapBytes} - heapUsed; };
  while (ems < emsLimit && ems < kMaxPageBuffers && freeHeap() > reserve + kNodeBytes) {
    ++ems;
    heapUsed += kNodeBytes;
  }
  while ((!limitToEight || ems + conventional < 8) && ems + conventional < kMaxPageBuffers &&
         freeHeap() > reserve + kPageBufferBytes + kNodeBytes) {
    ++conventional;
    heapUsed += kPageBufferBytes + kNodeBytes;
  }
  int32_t total = ems + conventional;
  if (total < 8) {
    Fail(kTooFewBuffers);
    return false;
  }
  // One zero-filled arena for all buffers. Its pages are the system's zero
  // pages until a buffer is first used, so a short run pays for the buffers
  // it fills, not for all of them.
  arena_.reset(static_cast<uint8_t*>(std::calloc(static_cast<size_t>(total), kPageBufferBytes)));
  if (!arena_) throw std::bad_alloc();
  const int32_t nodeCount = 2 * total;
  nodes_.assign(nodeCount, BufferNode{});
  links_.assign(nodeCount, Link{});
  // At most four entries in five used: probes stay short and the index
  // small enough to stay in the processor's caches.
  uint32_t cap = 16;
  while (cap < static_cast<uint32_t>(nodeCount) * 5 / 4) cap <<= 1;
  slots_.assign(cap, Slot{});
  mask_ = cap - 1;
  for (int32_t i = 0; i < nodeCount; ++i) {
    nodes_[i].inEms = i / 2 < ems;
    // Each new node goes in before the head.
    if (i == 0) {
      links_[0].next = links_[0].prev = 0;
      head_ = 0;
    } else {
      int32_t last = links_[head_].prev;
      links_[i].next = head_;
      links_[i].prev = last;
      links_[last].next = i;
      links_[head_].prev = i;
    }
  }
  count_ = total;
  onRing_ = nodeCount;
  emsCount_ = ems;
  heapBytes_ = static_cast<int32_t>(heapUsed);
  result = conventional + 65536 * ems;
  return true;
}

void Pool::Free() {
  nodes_.clear();
  nodes_.shrink_to_fit();
  links_.clear();
  links_.shrink_to_fit();
  slots_.clear();
  slots_.shrink_to_fit();
  arena_.reset();
  head_ = -1;
  lastPage = LastPage{};
  count_ = onRing_ = emsCount_ = heapBytes_ = 0;
  reads = writes = 0;
}

bool WriteNode(int32_t n) {
  BufferNode& b = pool.node(n);
  TableControl& t = *b.owner;
  uint8_t* data = pool.DataOf(n);
  PageView v(data, t.sections[b.key].keyLength);
  if (b.journaled) {
    if (!JournalWriteAhead(t)) return false;
    b.journaled = false;
  }
  // A key reaches the index file only after its record is in the data file.
  // A page last changed before the records were gathered names none of them.
  if (!WriteRecordsNamedBy(t, b.changedAt, v)) return false;
  // Pages saved behind before go first: one of them may be an older copy of
  // this page.
  if (!t.indexBehind.WriteHere(t.indexFile)) return false;
  // The buffer stays dirty until the page is on disk: a failed save must not
  // lose the change.
  if (!WriteAt(t.indexFile, UnitOffset(t, b.key, b.page), data,
               static_cast<uint32_t>(v.UsedLength())))
    return false;
  b.dirty = false;
  ++pool.writes;
  return true;
}

// ---- Pages saved behind --------------------------------------------------

constexpr size_t kPageBatchBytes = 65536;

}  // namespace

bool PagesMayGoBehind(const TableControl& t) {
  return WriteAppendsBehind && !t.journal && !t.readOnly &&
         (t.netState == nullptr || t.netState->writeLocked) &&
         platform::dos::HostRoutineInPlace();  // a test's routine sees every write
}

namespace {

// Hands the pages saved to the writer, behind the table's batch before
// them (landed first).
bool SendPages(TableControl& t) {
  return t.indexBehind.Send(t.indexFile, PagesMayGoBehind(t));
}

// Saves a dirty buffer taken for another page: its page is copied into the
// table's batch where the table allows, otherwise written at once (after
// the batch, so that no older copy of the page lands after it).
bool SaveBehind(int32_t n) {
  BufferNode& b = pool.node(n);
  TableControl& t = *b.owner;
  if (b.journaled || !PagesMayGoBehind(t)) return WriteNode(n);
  uint8_t* data = pool.DataOf(n);
  PageView v(data, t.sections[b.key].keyLength);
  if (!WriteRecordsNamedBy(t, b.changedAt, v)) return false;
  WriteBehind& w = t.indexBehind;
  w.Add(UnitOffset(t, b.key, b.page), data, static_cast<uint32_t>(v.UsedLength()));
  w.gatheringMarks.pages.emplace_back(b.key, b.page);
  b.dirty = false;
  ++pool.writes;
  return w.gathering.bytes.size() < kPageBatchBytes || SendPages(t);
}

// A page from the index file. One in a frame added since the last flush
// (EndIndexFile) may lie where the file does not reach yet: what the file
// lacks of it is zeros, as it will be once the file is made that long.
bool ReadPage(TableControl& t, int64_t offset, uint8_t* data, uint32_t length) {
  if (t.indexEnd == 0 || offset < t.indexAddedFrom || offset + length > t.indexEnd) {
    // A walk's mapping spares the system call a page; what it cannot give
    // is read, and a read says why it failed.
    if (t.keyMapping != nullptr && t.keyMapping->Copy(offset, data, length)) return true;
    return ReadAt(t.indexFile, offset, data, length);
  }
  uint32_t got = 0;
  if (!ReadSome(t.indexFile, offset, data, length, got)) return false;
  std::memset(data + got, 0, length - got);
  return true;
}

// A page saved behind, newest copy first: copied into `data`. One in the
// batch with the writer is the writer's until it lands: found there, the
// batch is landed first (it is then gathered again only if its write
// failed, and the failure is the fetch's).
bool FindBehind(TableControl& t, int key, int32_t page, uint8_t* data, int32_t unitSize,
                bool& found) {
  found = false;
  WriteBehind& w = t.indexBehind;
  const auto wanted = std::make_pair(key, page);
  if (w.InFlight()) {
    const auto& inFlight = w.InFlightMarks().pages;
    if (std::find(inFlight.begin(), inFlight.end(), wanted) != inFlight.end() && !w.Land())
      return false;
  }
  const auto& pages = w.gatheringMarks.pages;
  for (size_t i = pages.size(); i-- > 0;) {
    if (pages[i] != wanted) continue;
    const WriteBehind::Piece& p = w.gathering.pieces[i];
    std::memcpy(data, w.gathering.Of(p), p.length);
    std::memset(data + p.length, 0, static_cast<size_t>(unitSize) - p.length);
    found = true;
    return true;
  }
  return true;
}

// Frees a node for a new page: the head for a page that fits in half a
// buffer, otherwise a whole buffer, whose twin node is then emptied too.
// Dirty victims are saved first.
bool TakeVictim(bool wide, int32_t& n) {
  n = wide ? pool.WideVictim() : pool.head();
  if (n < 0) {
    Fail(kTooFewBuffers);
    return false;
  }
  if (pool.node(n).owner && pool.node(n).dirty && !SaveBehind(n)) return false;
  if (!wide) return true;
  const int32_t twin = n + 1;
  BufferNode& t = pool.node(twin);
  if (t.absorbed || !t.owner) return true;
  if (t.dirty && !SaveBehind(twin)) return false;
  pool.SetOwner(twin, nullptr, 0, 0);
  return true;
}

// A page read from disk is checked before any step trusts it.
bool PageIsSound(const TableControl& t, int key, const uint8_t* bytes) {
  const SectionControl& s = t.sections[key];
  PageView v(const_cast<uint8_t*>(bytes), s.keyLength);
  int count = v.Count();
  if (count < 1 || count > kMaxItems) return false;
  bool leaf = v.Leftmost() == 0;
  auto childOk = [&](int32_t c) { return leaf ? c == 0 : c >= 1 && c <= s.allocated; };
  if (!childOk(v.Leftmost())) return false;
  for (int i = 1; i <= count; ++i) {
    if (v.TextLength(i) > s.keyLength || !childOk(v.Child(i))) return false;
  }
  return true;
}

}  // namespace

bool PoolCreate(int32_t heapReserve, uint16_t emsBufferLimit, int32_t& result) {
  return pool.Create(heapReserve, emsBufferLimit, result);
}
void PoolFree() {
  pool.Free();
}
bool PoolActive() {
  return pool.active();
}
bool PoolUsesEms() {
  return pool.emsCount() > 0;
}
int32_t PoolHeapBytesUsed() {
  return pool.heapBytesUsed();
}

PoolStats GetPoolStats() {
  return {pool.buffers(), pool.emsCount(), pool.reads, pool.writes};
}

LastPage lastPage;
uint64_t changeClock = 0;

#ifndef NDEBUG
void CheckPageRef(const PageRef& ref) {
  const char* fault = nullptr;
  const int32_t n = ref.Node();
  if (!pool.active() || n < 0 || n >= pool.count())
    fault = "names no buffer of the pool";
  else if (pool.node(n).generation != ref.Generation())
    fault = "is used after its buffer was given to another page";
  else if (!pool.AmongMostRecent(n, kPageRefWindow))
    fault = "is used after three further pages were fetched";
  if (fault == nullptr) return;
  std::fprintf(stderr, "record manager: a page reference %s\n", fault);
  std::abort();
}
#endif

bool FetchPage(TableControl& t, int key, int32_t page, PageRef& ref) {
  int32_t n = pool.Find(&t, key, page);
  if (n < 0) {
    const SectionControl& s = t.sections[key];
    if (page < 1 || page > s.allocated) {
      Fail(kTableDamaged);
      return false;
    }
    const bool wide = IsWide(t, key);
    if (!TakeVictim(wide, n)) return false;
    uint8_t* data = pool.DataOf(n);
    // The victim is free or clean from here on; a failed read leaves it free.
    pool.SetOwner(n, nullptr, 0, 0, wide);
    bool behind = false;
    if (!FindBehind(t, key, page, data, s.unitSize, behind)) return false;
    if (!behind) {
      if (!ReadPage(t, UnitOffset(t, key, page), data, static_cast<uint32_t>(s.unitSize)))
        return false;
      ++pool.reads;
      if (!PageIsSound(t, key, data)) {
        Fail(kTableDamaged);
        return false;
      }
    }
    pool.SetOwner(n, &t, key, page, wide);
  }
  pool.MoveToMru(n, &t, key, page);
  ref = pool.RefTo(n);
  return true;
}

bool FetchPageIn(TableControl& t, int key, int32_t page, int32_t& node, PageRef& ref) {
  if (node >= 0 && node < pool.count()) {
    const BufferNode& b = pool.node(node);
    if (b.owner == &t && b.key == key && b.page == page && !b.absorbed) {
      pool.MoveToMru(node, &t, key, page);
      ref = pool.RefTo(node);
      return true;
    }
  }
  if (!GetPage(t, key, page, ref)) return false;
  node = ref.Node();
  return true;
}

bool NewPage(TableControl& t, int key, int32_t& page, PageRef& ref) {
  int32_t n;
  const bool wide = IsWide(t, key);
  if (!TakeVictim(wide, n)) return false;
  // One header image per operation can restore one page taken from the free
  // chain: once it is written, further pages are appended.
  bool chained = t.journal && t.jr.active && !t.jr.headerLogged;
  bool appendOnly = t.journal && t.jr.active && t.jr.headerLogged;
  if (!AllocateUnit(t, key, page, appendOnly)) return false;
  if (chained && !JournalHeader(t, key, t.sections[key].reused ? t.sections[key].freeHead : -2))
    return false;
  // A page taken from the free chain that is still held in a buffer is in
  // use: the chain is corrupt.
  if (pool.Find(&t, key, page) >= 0) {
    Fail(kFreeChainCorrupt);
    return false;
  }
  pool.SetOwner(n, &t, key, page, wide);
  pool.MoveToMru(n);
  // A page from the free chain loses its link when written: the header
  // image that restores the link must reach the disk first.
  if (t.journal && t.jr.active) pool.node(n).journaled = true;
  t.touched = true;
  ref = pool.RefTo(n);
  return true;
}

bool JournalPage(TableControl& t, int key, int32_t page, const PageRef& ref) {
  if (!t.journal || !t.jr.active) return true;
  uint8_t* bytes = ref.Bytes();
  BufferNode& b = pool.node(ref.Node());
  for (const auto& e : t.jr.pages)
    if (e.first == key && e.second == page) return true;
  const SectionControl& s = t.sections[key];
  PageView v(bytes, s.keyLength);
  JournalPageRecord r;
  r.count = static_cast<uint16_t>(v.Count());
  r.key = static_cast<int16_t>(key);
  r.items = v.ItemAt(1);
  r.page = page;
  r.leftmost = v.Leftmost();
  uint8_t record[JournalPageRecord::kMaxEncodedLength];
  r.EncodeTo(record, s.keyLength);
  uint32_t length = static_cast<uint32_t>(JournalPageRecord::EncodedLength(r.count, s.keyLength));
  if (!WriteAt(t.dialogFile, t.jr.end, record, length)) return false;
  t.jr.end += length;
  t.jr.needsFlush = true;
  t.jr.pages.emplace_back(key, page);
  b.journaled = true;
  return true;
}

void MarkDirty(const PageRef& ref) {
#ifndef NDEBUG
  CheckPageRef(ref);
#endif
  BufferNode& b = pool.node(ref.Node());
  if (!b.dirty) {
    std::vector<int32_t>& list = b.owner->dirtyNodes;
    // A table that is never flushed would let the list grow with every
    // save and new change of a page: keep only buffers still dirty.
    if (list.size() >= static_cast<size_t>(2 * pool.count() + 16)) {
      const TableControl* owner = b.owner;
      list.erase(std::remove_if(list.begin(), list.end(),
                                [owner](int32_t n) {
                                  return pool.node(n).owner != owner || !pool.node(n).dirty;
                                }),
                 list.end());
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    list.push_back(ref.Node());
  }
  b.dirty = true;
  b.changedAt = ++changeClock;
  b.owner->touched = true;
}

bool ReleasePage(TableControl& t, int key, int32_t page) {
  t.touched = true;
  if (t.journal && t.jr.active) {
    int32_t n = pool.Find(&t, key, page);
    if (n >= 0) {
      if (!JournalPage(t, key, page, pool.RefTo(n))) return false;
    } else {
      PageRef ref;
      if (!FetchPage(t, key, page, ref) || !JournalPage(t, key, page, ref)) return false;
    }
    // The release writes the link into the page on disk.
    if (!JournalWriteAhead(t)) return false;
  }
  if (!ReleaseUnit(t, key, page)) return false;
  int32_t n = pool.Find(&t, key, page);
  if (n >= 0) pool.SetOwner(n, nullptr, 0, 0);
  pool.GatherFree();
  return true;
}

// The frames added while the table was this station's alone become part
// of the index file, once no page saved behind is still being written.
bool EndIndexFile(TableControl& t) {
  if (t.indexEnd == 0) return true;
  int64_t size = 0;
  if (!FileSize(t.indexFile, size)) return false;
  if (size < t.indexEnd && !WriteAt(t.indexFile, t.indexEnd, nullptr, 0)) return false;
  t.indexEnd = 0;
  return true;
}

bool FlushPagesBehind(TableControl& t) {
  return SendPages(t) && t.indexBehind.Land();
}

namespace {

// Where the pages may go behind, they are handed to the writer thread in
// the order of the file: the pages of one frame lie back to back, and the
// writer writes neighbours that fill their units in one transfer (a release
// after a large import saves thousands of pages).
void SortForTheWriter(TableControl& t, std::vector<int32_t>& list) {
  list.erase(
      std::remove_if(list.begin(), list.end(),
                     [&t](int32_t n) { return pool.node(n).owner != &t || !pool.node(n).dirty; }),
      list.end());
  std::sort(list.begin(), list.end(), [&t](int32_t a, int32_t b) {
    const BufferNode& x = pool.node(a);
    const BufferNode& y = pool.node(b);
    return UnitOffset(t, x.key, x.page) < UnitOffset(t, y.key, y.page);
  });
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

// Only the buffers made dirty since the last flush can need a save; a walk
// over the whole pool would cost more than the saves at every release of a
// write lock. Entries whose buffer was saved or taken over meanwhile are
// skipped; the release waits for the pages that went behind.
bool SaveDirtySinceLastFlush(TableControl& t) {
  std::vector<int32_t>& list = t.dirtyNodes;
  // A station's release after one change saves a few pages: written at
  // once they cost less than a hand-over to the writer thread and the wait
  // for it, which the other stations would wait out too.
  constexpr size_t kPagesWorthTheWriter = 16;
  const bool behind = list.size() >= kPagesWorthTheWriter && PagesMayGoBehind(t);
  if (behind) SortForTheWriter(t, list);
  size_t done = 0;
  bool ok = true;
  for (; done < list.size() && ok; ++done) {
    BufferNode& b = pool.node(list[done]);
    if (b.owner == &t && b.dirty) ok = behind ? SaveBehind(list[done]) : WriteNode(list[done]);
  }
  if (!ok) --done;
  list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(done));
  if (behind && ok) ok = FlushPagesBehind(t) && EndIndexFile(t);
  return ok;
}

}  // namespace

bool FlushTablePages(TableControl& t, bool detach) {
  if (!FlushAppends(t)) return false;
  if (!FlushPagesBehind(t) || !EndIndexFile(t)) return false;
  if (!pool.active()) return true;
  if (!detach) return SaveDirtySinceLastFlush(t);
  bool ok = true;
  for (int32_t n = 0; n < pool.count() && ok; ++n) {
    BufferNode& b = pool.node(n);
    if (b.owner != &t) continue;
    if (b.dirty) ok = WriteNode(n);
    if (ok) pool.SetOwner(n, nullptr, 0, 0);
  }
  if (ok) t.dirtyNodes.clear();
  pool.GatherFree();
  return ok;
}

void DropTablePages(TableControl& t) {
  // The table is let go: what it could not write goes with it.
  t.indexBehind.Drop();
  if (!pool.active()) return;
  for (int32_t n = 0; n < pool.count(); ++n)
    if (pool.node(n).owner == &t) pool.SetOwner(n, nullptr, 0, 0);
  pool.GatherFree();
}

void DropKeyPages(TableControl& t, int key) {
  // Pages are saved behind only while no other station may change the
  // table (PagesMayGoBehind), and every release writes them and waits
  // (FlushTablePages) before another station may: none can be left here.
  // A batch dropped here would lose pages already marked clean.
  assert(t.indexBehind.Empty() && "index pages still behind when another station's change is read");
  t.sections[key].hint.leaf = 0;
  if (!pool.active()) return;
  for (int32_t n = 0; n < pool.count(); ++n)
    if (pool.node(n).owner == &t && pool.node(n).key == key) pool.SetOwner(n, nullptr, 0, 0);
  pool.GatherFree();
}

}  // namespace recordmgr
