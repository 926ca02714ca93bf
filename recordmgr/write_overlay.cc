// The write overlay: a DOS call routine that keeps the writes to every file
// opened under it in memory, page by page, and serves reads from them.
#include "recordmgr/write_overlay.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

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
  struct File {
    bool overlaid = false;  // written: its size and bytes are ours from then on
    int64_t size = 0;
    int64_t realLimit = 0;  // bytes of the real file still seen past the blocks
    // A block's bytes as they are, or packed (see Pack).
    struct Block {
      uint8_t* bytes = nullptr;
      bool packed = false;
      bool unpackedOnce = false;  // written again after it was packed: kept as it is
    };
    std::unordered_map<int64_t, Block> blocks;
  };
  struct Open {
    File* file = nullptr;
    int64_t position = 0;
  };

  dos::CallRoutine previous;
  std::vector<std::unique_ptr<uint8_t[]>> slabs;
  size_t slabUsed = kBlocksPerSlab;
  std::vector<uint8_t*> freeBlocks;  // blocks of files cut short
  int64_t blocksHeld = 0;
  std::map<std::string, File> files;

  // The packed blocks, cut from slabs of their own; a packed block written
  // again is held as it is from then on, and its packed bytes stay unused.
  std::vector<std::unique_ptr<uint8_t[]>> packedSlabs;
  size_t packedUsed = kPackedSlab;
  int64_t packedHeld = 0;
  uint8_t unpacked[kBlock];

  // Room for a block to be packed into; Packed() keeps what it used.
  uint8_t* PackRoom() {
    if (packedUsed + kMasksBytes + kBlock > kPackedSlab) {
      packedSlabs.push_back(std::make_unique_for_overwrite<uint8_t[]>(kPackedSlab));
      packedUsed = 0;
    }
    return packedSlabs.back().get() + packedUsed;
  }
  void Packed(size_t size) {
    packedUsed += (size + 7) & ~size_t{7};
    packedHeld += static_cast<int64_t>(size);
  }
  // The block's bytes: its own, or unpacked into a buffer of the overlay's
  // that the next call reuses.
  const uint8_t* BytesOf(const File::Block& block) {
    if (!block.packed) return block.bytes;
    Unpack(block.bytes, unpacked);
    return unpacked;
  }
  // The block held as it is, to be written in part.
  uint8_t* Unpacked(File::Block& block) {
    if (!block.packed) return block.bytes;
    uint8_t* bytes = NewBlock();
    Unpack(block.bytes, bytes);
    block = {bytes, false, true};
    return bytes;
  }

  uint8_t* NewBlock() {
    ++blocksHeld;
    if (!freeBlocks.empty()) {
      uint8_t* b = freeBlocks.back();
      freeBlocks.pop_back();
      return b;
    }
    if (slabUsed == kBlocksPerSlab) {
      slabs.push_back(std::make_unique_for_overwrite<uint8_t[]>(kBlocksPerSlab * kBlock));
      slabUsed = 0;
    }
    return slabs.back().get() + slabUsed++ * kBlock;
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
      std::memcpy(out + (from - o.position), BytesOf(it->second) + (from - b * kBlock),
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
  void SetEnd(File& f, int64_t end) {
    const int64_t was = f.size;
    f.size = end;
    f.realLimit = std::min(f.realLimit, end);
    if (end >= was) return;
    auto cut = [&](std::unordered_map<int64_t, File::Block>::iterator it) {
      if (it->first * kBlock >= end) {
        if (!it->second.packed) {
          freeBlocks.push_back(it->second.bytes);
          --blocksHeld;
        }
        return f.blocks.erase(it);
      }
      if ((it->first + 1) * kBlock > end)
        std::memset(Unpacked(it->second) + (end - it->first * kBlock), 0,
                    static_cast<size_t>((it->first + 1) * kBlock - end));
      return std::next(it);
    };
    const int64_t first = end / kBlock, last = (was - 1) / kBlock;
    if (last - first + 1 < static_cast<int64_t>(f.blocks.size())) {
      for (int64_t b = first; b <= last; ++b)
        if (const auto it = f.blocks.find(b); it != f.blocks.end()) cut(it);
      return;
    }
    for (auto it = f.blocks.begin(); it != f.blocks.end();) it = cut(it);
  }

  dos::Result Write(dos::Handle h, Open& o, const dos::Call& call) {
    File& f = *o.file;
    dos::Result r;
    if (!Overlay(h, f, r)) return r;
    if (call.count == 0) {
      SetEnd(f, o.position);
      return r;
    }
    const auto* in = static_cast<const uint8_t*>(call.data);
    const int64_t last = o.position + call.count;
    for (int64_t b = o.position / kBlock; b <= (last - 1) / kBlock; ++b) {
      File::Block& block = f.blocks[b];
      const int64_t from = std::max(o.position, b * kBlock);
      const int64_t to = std::min(last, (b + 1) * kBlock);
      const bool whole = from == b * kBlock && to == (b + 1) * kBlock;
      if (block.bytes == nullptr && whole) {
        uint8_t* room = PackRoom();
        if (const size_t size = Pack(in + (from - o.position), room); size > 0) {
          block = {room, true};
          Packed(size);
          continue;
        }
      }
      if (block.bytes == nullptr) {
        block.bytes = NewBlock();
        // What the write leaves of the block: the file's bytes, zeros past
        // them (a block written whole needs neither).
        if (!whole) {
          std::memset(block.bytes, 0, kBlock);
          const int64_t realTo = std::min(f.realLimit, (b + 1) * kBlock);
          if (!ReadReal(h, b * kBlock, block.bytes, realTo - b * kBlock, r)) return r;
        }
      }
      uint8_t* bytes = Unpacked(block);
      std::memcpy(bytes + (from - b * kBlock), in + (from - o.position),
                  static_cast<size_t>(to - from));
      // Appends in batches that do not end on a block end finish a block
      // in two writes: packed once it is complete.
      if (to == (b + 1) * kBlock && b * kBlock >= f.realLimit && !block.unpackedOnce) {
        uint8_t* room = PackRoom();
        if (const size_t size = Pack(bytes, room); size > 0) {
          freeBlocks.push_back(bytes);
          --blocksHeld;
          block = {room, true};
          Packed(size);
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
    const bool tracked = it != handles.end() && fn != dos::kFnOpen && fn != dos::kFnCreate &&
                         fn != dos::kFnCreateNew;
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
    switch (call.function & 0xFF00) {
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

WriteOverlay::WriteOverlay() : state_(std::make_shared<State>()) {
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
  return state_->blocksHeld * kBlock + state_->packedHeld;
}

}  // namespace recordmgr
