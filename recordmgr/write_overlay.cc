// The write overlay: a DOS call routine that keeps the writes to every file
// opened under it in memory, page by page, and serves reads from them.
#include "recordmgr/write_overlay.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dos/scratch_file.h"
#include "recordmgr/internal.h"

namespace recordmgr {

namespace dos = platform::dos;

namespace {

constexpr int64_t kBlock = 4096;
// Blocks are cut from slabs: an import of new patients holds a block for
// every 4 KB it appends.
constexpr size_t kBlocksPerSlab = 256;

// A block written whole where none was held is kept packed: the records an
// import appends are mostly blanks and zeros, and holding them as they are
// costs the preview more in memory it touches than the import spends on
// writing them. Packed, a block is two masks of its 8-byte words (all
// zeros, all spaces) and the other words in order.
constexpr int kWords = kBlock / 8;
constexpr int kMaskWords = kWords / 64;
constexpr size_t kMasksBytes = 2 * kMaskWords * 8;
constexpr uint64_t kSpaces = 0x2020202020202020ull;
constexpr size_t kPackedSlab = 1 << 20;
constexpr size_t kMinSlab = 4 * (kMasksBytes + kBlock);
// Worth packing only when at most this many words are kept as they are.
constexpr int kMostLiterals = kWords * 3 / 4;

// Packs `block` into `out` (room for kMasksBytes + kBlock); its size, or 0
// when packing does not pay.
size_t Pack(const uint8_t* block, uint8_t* out) {
  uint64_t zeros[kMaskWords] = {}, spaces[kMaskWords] = {};
  uint8_t* literal = out + kMasksBytes;
  int literals = 0;
  // Branches: in records, the kinds of words come in runs, which the
  // processor foresees (twice as fast as without them).
  for (int i = 0; i < kWords; ++i) {
    uint64_t w;
    std::memcpy(&w, block + i * 8, 8);
    if (w == 0) {
      zeros[i / 64] |= uint64_t{1} << (i % 64);
    } else if (w == kSpaces) {
      spaces[i / 64] |= uint64_t{1} << (i % 64);
    } else {
      std::memcpy(literal + literals * 8, &w, 8);
      ++literals;
    }
  }
  if (literals > kMostLiterals) return 0;
  std::memcpy(out, zeros, sizeof zeros);
  std::memcpy(out + sizeof zeros, spaces, sizeof spaces);
  return kMasksBytes + static_cast<size_t>(literals) * 8;
}

void Unpack(const uint8_t* packed, uint8_t* block) {
  uint64_t zeros[kMaskWords], spaces[kMaskWords];
  std::memcpy(zeros, packed, sizeof zeros);
  std::memcpy(spaces, packed + sizeof zeros, sizeof spaces);
  const uint8_t* literal = packed + kMasksBytes;
  for (int i = 0; i < kWords; ++i) {
    const uint64_t bit = uint64_t{1} << (i % 64);
    if (zeros[i / 64] & bit) {
      std::memset(block + i * 8, 0, 8);
    } else if (spaces[i / 64] & bit) {
      std::memset(block + i * 8, ' ', 8);
    } else {
      std::memcpy(block + i * 8, literal, 8);
      literal += 8;
    }
  }
}

}  // namespace

struct WriteOverlay::State {
  struct File;
  // Where a block's bytes are: in memory as they are, packed (see Pack) in
  // a slab, or as they are in a slot of the overflow file.
  struct Block {
    uint8_t* bytes = nullptr;  // in memory as it is
    int32_t slab = -1;         // packed: the slab, the place and size in it
    uint32_t at = 0;
    uint32_t size = 0;
    int32_t slot = -1;          // its slot in the overflow file, once it had to go there
    bool unpackedOnce = false;  // written again after it was packed: kept as it is
  };
  struct File {
    bool overlaid = false;  // written: its size and bytes are ours from then on
    int64_t size = 0;
    int64_t realLimit = 0;  // bytes of the real file still seen past the blocks
    std::unordered_map<int64_t, Block> blocks;
  };
  struct Open {
    File* file = nullptr;
    int64_t position = 0;
  };
  struct Slab {
    std::unique_ptr<uint8_t[]> bytes;  // null once it went to the overflow file
    size_t used = 0;
    int64_t spilledAt = 0;
  };

  // Most of the budget for blocks held as they are: they are the key pages
  // the tables read again and again; the packed ones are the records
  // appended, which a later line seldom reads.
  explicit State(int64_t budget)
      : rawBudget(std::max<int64_t>(budget / 8 * 7 / kBlock, 2)),
        slabBytes(std::clamp<size_t>(static_cast<size_t>(budget / 16), kMinSlab, kPackedSlab)),
        slabsInMemory(std::max<size_t>(static_cast<size_t>(budget / 8) / slabBytes, 2)) {}

  dos::CallRoutine previous;
  std::map<std::string, File> files;

  // Blocks as they are: cut from slabs, at most rawBudget of them; past
  // that the one made so first goes to its slot of the overflow file.
  const int64_t rawBudget;
  std::vector<std::unique_ptr<uint8_t[]>> rawSlabs;
  size_t rawSlabUsed = kBlocksPerSlab;
  std::vector<uint8_t*> freeBlocks;
  int64_t blocksHeld = 0;
  std::deque<std::pair<File*, int64_t>> rawOrder;  // oldest first; some no longer as they are
  platform::dos::ScratchFile slotFile;
  int32_t slotsUsed = 0;

  // Packed blocks: slabs filled one after the other, the newest
  // slabsInMemory of them in memory, the others written one after the
  // other to their overflow file. A packed block written again is held as
  // it is from then on, and its packed bytes stay unused.
  const size_t slabBytes;
  const size_t slabsInMemory;
  std::vector<Slab> slabs;
  std::deque<int32_t> slabsHeld;  // in memory, oldest first
  std::vector<std::unique_ptr<uint8_t[]>> spareSlabs;
  platform::dos::ScratchFile slabFile;
  int64_t slabFileEnd = 0;

  // Once an overflow file cannot be made or written, blocks stay in memory.
  bool overflowBroken = false;
  // A block in an overflow file could not be read back.
  bool lost = false;
  uint8_t unpacked[kBlock];
  uint8_t packedBuffer[kMasksBytes + kBlock];

  bool SpillSlab(Slab& slab) {
    if (overflowBroken || !slabFile.Open() ||
        !slabFile.WriteAt(slabFileEnd, slab.bytes.get(), slab.used)) {
      overflowBroken = true;
      return false;
    }
    slab.spilledAt = slabFileEnd;
    slabFileEnd += static_cast<int64_t>(slab.used);
    spareSlabs.push_back(std::move(slab.bytes));
    return true;
  }
  // Room for a block to be packed into; Packed() keeps what it used.
  uint8_t* PackRoom() {
    if (slabs.empty() || slabs.back().used + kMasksBytes + kBlock > slabBytes) {
      while (slabsHeld.size() >= slabsInMemory && SpillSlab(slabs[slabsHeld.front()]))
        slabsHeld.pop_front();
      Slab& slab = slabs.emplace_back();
      if (!spareSlabs.empty()) {
        slab.bytes = std::move(spareSlabs.back());
        spareSlabs.pop_back();
      } else {
        slab.bytes = std::make_unique_for_overwrite<uint8_t[]>(slabBytes);
      }
      slabsHeld.push_back(static_cast<int32_t>(slabs.size() - 1));
    }
    return slabs.back().bytes.get() + slabs.back().used;
  }
  void Packed(Block& block, size_t size) {
    Slab& slab = slabs.back();
    block.bytes = nullptr;
    block.slab = static_cast<int32_t>(slabs.size() - 1);
    block.at = static_cast<uint32_t>(slab.used);
    block.size = static_cast<uint32_t>(size);
    slab.used += (size + 7) & ~size_t{7};
  }

  // The block's bytes: its own, or unpacked or read back into a buffer of
  // the overlay's that the next call reuses; null (and `lost`) when the
  // overflow file did not give them back.
  const uint8_t* BytesOf(const Block& block) {
    if (block.bytes != nullptr) return block.bytes;
    if (block.slab >= 0) {
      const Slab& slab = slabs[static_cast<size_t>(block.slab)];
      const uint8_t* packed = slab.bytes.get() + block.at;
      if (slab.bytes == nullptr) {
        if (!slabFile.ReadAt(slab.spilledAt + block.at, packedBuffer, block.size)) {
          lost = true;
          return nullptr;
        }
        packed = packedBuffer;
      }
      Unpack(packed, unpacked);
      return unpacked;
    }
    if (!slotFile.ReadAt(int64_t{block.slot} * kBlock, unpacked, kBlock)) {
      lost = true;
      return nullptr;
    }
    return unpacked;
  }
  // The block held as it is, to be written in part; null when it is lost.
  uint8_t* Unpacked(File& f, int64_t number, Block& block) {
    if (block.bytes != nullptr) return block.bytes;
    if (BytesOf(block) == nullptr) return nullptr;
    // Into the buffer first: making room may send the slab it was in out.
    uint8_t* bytes = NewBlock(f, number);
    std::memcpy(bytes, unpacked, kBlock);
    if (block.slab >= 0) block.unpackedOnce = true;
    block.slab = -1;
    block.bytes = bytes;
    return bytes;
  }

  // Sends the oldest block held as it is to its slot of the overflow file.
  void MakeRoom() {
    while (!rawOrder.empty() && !overflowBroken) {
      const auto [f, number] = rawOrder.front();
      rawOrder.pop_front();
      const auto it = f->blocks.find(number);
      if (it == f->blocks.end() || it->second.bytes == nullptr) continue;
      Block& victim = it->second;
      const int32_t slot = victim.slot >= 0 ? victim.slot : slotsUsed;
      if (!slotFile.Open() || !slotFile.WriteAt(int64_t{slot} * kBlock, victim.bytes, kBlock)) {
        overflowBroken = true;
        return;
      }
      if (victim.slot < 0) ++slotsUsed;
      victim.slot = slot;
      freeBlocks.push_back(victim.bytes);
      --blocksHeld;
      victim.bytes = nullptr;
      return;
    }
  }
  // Memory for block `number` of `f`, to be held as it is.
  uint8_t* NewBlock(File& f, int64_t number) {
    if (blocksHeld >= rawBudget) MakeRoom();
    ++blocksHeld;
    rawOrder.emplace_back(&f, number);
    if (!freeBlocks.empty()) {
      uint8_t* b = freeBlocks.back();
      freeBlocks.pop_back();
      return b;
    }
    if (rawSlabUsed == kBlocksPerSlab) {
      rawSlabs.push_back(std::make_unique_for_overwrite<uint8_t[]>(kBlocksPerSlab * kBlock));
      rawSlabUsed = 0;
    }
    return rawSlabs.back().get() + rawSlabUsed++ * kBlock;
  }
  void Drop(Block& block) {
    if (block.bytes == nullptr) return;
    freeBlocks.push_back(block.bytes);
    --blocksHeld;
  }
  dos::Result Lost() {
    dos::Result r;
    r.error = dos::kErrGeneralFailure;
    return r;
  }
  std::unordered_map<dos::Handle, Open> handles;

  dos::Result Forward(const dos::Call& call) {
    return previous ? previous(call) : dos::HostCall(call);
  }
  dos::Result ForwardSeek(dos::Handle h, int64_t offset, uint8_t origin) {
    dos::Call c;
    c.function = static_cast<uint16_t>(uint16_t{dos::kFnSeek} | origin);
    c.handle = h;
    c.offset = offset;
    return Forward(c);
  }
  // Bytes [at, at + count) of the real file, all there.
  bool ReadReal(dos::Handle h, int64_t at, uint8_t* out, int64_t count, dos::Result& failure) {
    if (count <= 0) return true;
    dos::Call c;
    c.function = dos::kFnRead;
    c.handle = h;
    c.buffer = out;
    c.count = static_cast<uint32_t>(count);
    c.offset = at;
    c.atOffset = true;
    const dos::Result r = Forward(c);
    if (r.ok() && r.value < count)
      std::memset(out + r.value, 0, static_cast<size_t>(count - r.value));
    if (!r.ok()) failure = r;
    return r.ok();
  }

  dos::Result Track(const dos::Call& call, dos::Result r) {
    if (r.ok()) handles[static_cast<dos::Handle>(r.value)] = {&files[dos::HostPath(call.path)], 0};
    return r;
  }

  bool Overlay(dos::Handle h, File& f, dos::Result& failure) {
    if (f.overlaid) return true;
    const dos::Result end = ForwardSeek(h, 0, dos::kSeekEnd);
    if (!end.ok()) {
      failure = end;
      return false;
    }
    f.overlaid = true;
    f.size = f.realLimit = end.value;
    return true;
  }

  dos::Result Read(dos::Handle h, Open& o, const dos::Call& call) {
    File& f = *o.file;
    dos::Result r;
    const int64_t n = std::clamp<int64_t>(f.size - o.position, 0, call.count);
    auto* out = static_cast<uint8_t*>(call.buffer);
    // The blocks held give their bytes; the runs between them come from
    // the file as far as it still counts, zeros past that.
    const int64_t end = o.position + n;
    int64_t gap = o.position;  // start of the run no block holds
    auto fill = [&](int64_t to) {
      const int64_t realTo = std::clamp(f.realLimit, gap, to);
      if (!ReadReal(h, gap, out + (gap - o.position), realTo - gap, r)) return false;
      if (realTo < to)
        std::memset(out + (realTo - o.position), 0, static_cast<size_t>(to - realTo));
      return true;
    };
    for (int64_t b = o.position / kBlock; n > 0 && b <= (end - 1) / kBlock; ++b) {
      const auto it = f.blocks.find(b);
      if (it == f.blocks.end()) continue;
      const int64_t from = std::max(o.position, b * kBlock);
      const int64_t to = std::min(end, (b + 1) * kBlock);
      if (gap < from && !fill(from)) return r;
      const uint8_t* bytes = BytesOf(it->second);
      if (bytes == nullptr) return Lost();
      std::memcpy(out + (from - o.position), bytes + (from - b * kBlock),
                  static_cast<size_t>(to - from));
      gap = to;
    }
    if (gap < end && !fill(end)) return r;
    o.position += n;
    r.value = n;
    return r;
  }

  // A write of nothing sets the file's end, as on DOS. Blocks hold zeros
  // past the end, so one that is not cut short leaves them as they are:
  // tables set their end as often as they commit, and a preview of a
  // million lines holds half a million blocks.
  bool SetEnd(File& f, int64_t end) {
    const int64_t was = f.size;
    f.size = end;
    f.realLimit = std::min(f.realLimit, end);
    if (end >= was) return true;
    bool kept = true;
    auto cut = [&](std::unordered_map<int64_t, Block>::iterator it) {
      if (it->first * kBlock >= end) {
        Drop(it->second);
        return f.blocks.erase(it);
      }
      if ((it->first + 1) * kBlock > end) {
        uint8_t* bytes = Unpacked(f, it->first, it->second);
        if (bytes == nullptr) {
          kept = false;
        } else {
          std::memset(bytes + (end - it->first * kBlock), 0,
                      static_cast<size_t>((it->first + 1) * kBlock - end));
        }
      }
      return std::next(it);
    };
    const int64_t first = end / kBlock, last = (was - 1) / kBlock;
    if (last - first + 1 < static_cast<int64_t>(f.blocks.size())) {
      for (int64_t b = first; b <= last; ++b)
        if (const auto it = f.blocks.find(b); it != f.blocks.end()) cut(it);
    } else {
      for (auto it = f.blocks.begin(); it != f.blocks.end();) it = cut(it);
    }
    return kept;
  }

  dos::Result Write(dos::Handle h, Open& o, const dos::Call& call) {
    File& f = *o.file;
    dos::Result r;
    if (!Overlay(h, f, r)) return r;
    if (call.count == 0) return SetEnd(f, o.position) ? r : Lost();
    const auto* in = static_cast<const uint8_t*>(call.data);
    const int64_t last = o.position + call.count;
    for (int64_t b = o.position / kBlock; b <= (last - 1) / kBlock; ++b) {
      Block& block = f.blocks[b];
      const int64_t from = std::max(o.position, b * kBlock);
      const int64_t to = std::min(last, (b + 1) * kBlock);
      const bool whole = from == b * kBlock && to == (b + 1) * kBlock;
      const bool held = block.bytes != nullptr || block.slab >= 0 || block.slot >= 0;
      const bool packTried = !held && whole;
      if (packTried) {
        uint8_t* room = PackRoom();
        if (const size_t size = Pack(in + (from - o.position), room); size > 0) {
          Packed(block, size);
          continue;
        }
      }
      if (!held) {
        block.bytes = NewBlock(f, b);
        // What the write leaves of the block: the file's bytes, zeros past
        // them (a block written whole needs neither).
        if (!whole) {
          std::memset(block.bytes, 0, kBlock);
          const int64_t realTo = std::min(f.realLimit, (b + 1) * kBlock);
          if (!ReadReal(h, b * kBlock, block.bytes, realTo - b * kBlock, r)) return r;
        }
      }
      uint8_t* bytes = Unpacked(f, b, block);
      if (bytes == nullptr) return Lost();
      std::memcpy(bytes + (from - b * kBlock), in + (from - o.position),
                  static_cast<size_t>(to - from));
      // Appends in batches that do not end on a block end finish a block
      // in two writes: packed once it is complete.
      // (A block just found not worth packing is not tried again.)
      if (!packTried && to == (b + 1) * kBlock && b * kBlock >= f.realLimit &&
          !block.unpackedOnce) {
        uint8_t* room = PackRoom();
        if (const size_t size = Pack(bytes, room); size > 0) {
          Drop(block);
          Packed(block, size);
        }
      }
    }
    o.position = last;
    f.size = std::max(f.size, last);
    r.value = call.count;
    return r;
  }

  // A write lock holds the whole station area; under the overlay it holds
  // only this station's slot, which is what a read lock holds.
  dos::Call AsReadLock(const dos::Call& call) {
    dos::Call c = call;
    const int32_t stations = net.maxStations + 1;
    if (call.offset == StationArea::kSlotsOffset && net.maxStations >= 1 &&
        call.length % static_cast<uint32_t>(stations) == 0) {
      const auto slot = static_cast<int>(call.length / static_cast<uint32_t>(stations));
      if (slot >= 1) {
        c.offset = StationArea::SlotOffset(net.station, slot);
        c.length = static_cast<uint32_t>(slot);
      }
    }
    return c;
  }

  dos::Result Call(const dos::Call& call) {
    const uint16_t fn = call.function & 0xFF00;
    const auto it = handles.find(call.handle);
    const bool tracked = it != handles.end();
    switch (fn) {
      case dos::kFnOpen:
        return Track(call, Forward(call));
      case dos::kFnCreate:
      case dos::kFnCreateNew: {
        // A file that is there is not made again: under the overlay it is
        // emptied in memory only.
        dos::Call open;
        open.function = static_cast<uint16_t>(uint16_t{dos::kFnOpen} | dos::kAccessReadWrite);
        open.path = call.path;
        dos::Result r = Forward(open);
        if (!r.ok()) return Track(call, Forward(call));
        if (fn == dos::kFnCreateNew) {
          dos::Call close;
          close.function = dos::kFnClose;
          close.handle = static_cast<dos::Handle>(r.value);
          Forward(close);
          dos::Result exists;
          exists.error = dos::kErrFileExists;
          return exists;
        }
        Track(call, r);
        Open& o = handles[static_cast<dos::Handle>(r.value)];
        dos::Call empty;
        empty.function = dos::kFnWrite;
        empty.count = 0;
        Write(static_cast<dos::Handle>(r.value), o, empty);
        return r;
      }
      case dos::kFnClose: {
        if (it != handles.end()) handles.erase(it);
        return Forward(call);
      }
      case dos::kFnDuplicate: {
        dos::Result r = Forward(call);
        if (tracked && r.ok()) handles[static_cast<dos::Handle>(r.value)] = it->second;
        return r;
      }
      default:
        break;
    }
    if (!tracked) {
      if (fn == dos::kFnDelete || fn == dos::kFnRename) {
        if (files.count(dos::HostPath(call.path)) != 0) {
          dos::Result denied;
          denied.error = dos::kErrAccessDenied;
          return denied;
        }
      }
      return Forward(call);
    }
    Open& o = it->second;
    // A transfer at an offset moves the file pointer there first.
    if ((fn == dos::kFnRead || fn == dos::kFnWrite) && call.atOffset) o.position = call.offset;
    switch (fn) {
      case dos::kFnRead:
        if (o.file->overlaid) return Read(call.handle, o, call);
        break;
      case dos::kFnWrite:
        return Write(call.handle, o, call);
      case dos::kFnSeek:
        if (o.file->overlaid) {
          const uint8_t origin = call.function & 0xFF;
          const int64_t base = origin == dos::kSeekStart     ? 0
                               : origin == dos::kSeekCurrent ? o.position
                                                             : o.file->size;
          dos::Result r;
          if (base + call.offset < 0) {
            r.error = dos::kErrInvalidFunction;
            return r;
          }
          o.position = r.value = base + call.offset;
          return r;
        }
        break;
      case dos::kFnCommit:
        return {};
      case dos::kFnLock & 0xFF00:
        if (call.function == dos::kFnLock || call.function == dos::kFnUnlock)
          return Forward(AsReadLock(call));
        break;
      default:
        if (call.function == dos::kFnSetFileDateTime) return {};
        break;
    }
    dos::Result r = Forward(call);
    // Until the file is written, the real file pointer is the one to follow.
    if (r.ok() && (fn == dos::kFnRead)) o.position += r.value;
    if (r.ok() && fn == dos::kFnSeek) o.position = r.value;
    return r;
  }
};

WriteOverlay::WriteOverlay(int64_t memoryBudget) : state_(std::make_shared<State>(memoryBudget)) {
  std::weak_ptr<State> weak = state_;
  state_->previous = dos::SetCallRoutine([weak](const dos::Call& call) {
    if (std::shared_ptr<State> s = weak.lock()) return s->Call(call);
    return dos::HostCall(call);
  });
}

WriteOverlay::~WriteOverlay() {
  dos::SetCallRoutine(std::move(state_->previous));
}

int64_t WriteOverlay::BytesHeld() const {
  return state_->blocksHeld * kBlock +
         static_cast<int64_t>(state_->slabsHeld.size() * state_->slabBytes);
}

}  // namespace recordmgr
