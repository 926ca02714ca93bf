// A writer of archives in the legacy methods (stored, shrunk, reduced,
// imploded), for the extractor's tests and benchmark: it makes archives
// that nobody wrote by hand, with the options that reach each corner of
// the formats (code growth and partial clears, long lengths, far distances,
// both windows and both tree configurations). Header-only; not part of the
// installer.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <queue>
#include <string>
#include <vector>

namespace installer::zipwriter {

using Bytes = std::vector<uint8_t>;

class BitWriter {
 public:
  // Writes the low n bits of value, lowest first.
  void Put(uint32_t value, int n) {
    for (int i = 0; i < n; ++i) {
      if (count_ == 0) bytes_.push_back(0);
      bytes_.back() |= static_cast<uint8_t>(((value >> i) & 1u) << count_);
      count_ = (count_ + 1) & 7;
    }
  }
  Bytes Take() { return std::move(bytes_); }

 private:
  Bytes bytes_;
  int count_ = 0;
};

inline uint32_t Crc32(const Bytes& data) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// ---- Shrink -------------------------------------------------------------------

struct ShrinkOptions {
  // Also clear the table partly every this many new codes (0: only when full).
  int clearEvery = 0;
};

// What an encoding used, so that tests can tell they reach what they aim at.
struct Stats {
  int codeSize = 0;      // shrink: widest code written
  int clears = 0;        // shrink: partial clears
  int longLengths = 0;   // reduce: lengths past the mask; implode: the minimum + 63 and more
  int farDistances = 0;  // reduce: distances with high bits; implode: beyond 4096
};

inline Bytes Shrink(const Bytes& data, const ShrinkOptions& options = {}, Stats* stats = nullptr) {
  Stats unused;
  if (stats == nullptr) stats = &unused;
  BitWriter out;
  if (data.empty()) return out.Take();
  constexpr uint32_t kCodes = 8192;
  std::vector<uint16_t> parent(kCodes, 0);
  std::vector<uint8_t> suffix(kCodes, 0);
  std::vector<bool> used(kCodes, false);
  std::vector<uint16_t> child(size_t{kCodes} * 256, 0);  // (code, byte) -> code, 0 = none
  for (uint32_t c = 0; c < 257; ++c) used[c] = true;
  int codeSize = 9;
  uint32_t nextFree = 257;
  int sinceClear = 0;
  auto emit = [&](uint32_t code) {
    while (code >= (1u << codeSize)) {
      out.Put(256, codeSize);
      out.Put(1, codeSize);
      ++codeSize;
    }
    out.Put(code, codeSize);
  };
  auto lowestFree = [&](uint32_t from) {
    while (from < kCodes && used[from]) ++from;
    return from;
  };
  auto partialClear = [&] {
    std::vector<bool> hasChild(kCodes, false);
    for (uint32_t c = 257; c < kCodes; ++c)
      if (used[c] && parent[c] >= 257) hasChild[parent[c]] = true;
    for (uint32_t c = 257; c < kCodes; ++c) {
      if (used[c] && !hasChild[c]) {
        used[c] = false;
        uint16_t& link = child[size_t{parent[c]} * 256 + suffix[c]];
        if (link == c) link = 0;
      }
    }
    nextFree = lowestFree(257);
  };
  uint32_t w = data[0];
  for (size_t i = 1; i <= data.size(); ++i) {
    if (i < data.size()) {
      uint16_t next = child[size_t{w} * 256 + data[i]];
      if (next != 0) {
        w = next;
        continue;
      }
    }
    emit(w);
    if (i == data.size()) break;
    // A full table is cleared at once: the decoder needs a free code for
    // the string it makes from the next code. That string's prefix may be
    // freed by the clear; both sides then keep its code number as the
    // prefix, whatever string the number stands for later.
    if (nextFree >= kCodes || (options.clearEvery > 0 && sinceClear >= options.clearEvery)) {
      emit(256);
      out.Put(2, codeSize);
      partialClear();
      ++stats->clears;
      sinceClear = 0;
    }
    if (nextFree < kCodes) {
      parent[nextFree] = static_cast<uint16_t>(w);
      suffix[nextFree] = data[i];
      used[nextFree] = true;
      child[size_t{w} * 256 + data[i]] = static_cast<uint16_t>(nextFree);
      nextFree = lowestFree(nextFree + 1);
      ++sinceClear;
    }
    w = data[i];
  }
  stats->codeSize = codeSize;
  return out.Take();
}

// ---- Matches for reduce and implode -----------------------------------------------

struct Match {
  uint32_t distance = 0;  // 0: a literal
  uint32_t length = 0;
};

// Greedy matches through a hash of the next `minLength` bytes, each
// position's last few occurrences tried.
inline std::vector<Match> FindMatches(const Bytes& data, uint32_t minLength, uint32_t maxLength,
                                      uint32_t maxDistance) {
  std::vector<Match> result;
  constexpr int kHashBits = 16;
  constexpr int kTries = 8;
  std::vector<int64_t> head(size_t{1} << kHashBits, -1);
  std::vector<int64_t> previous(data.size(), -1);
  auto hash = [&](size_t i) {
    uint32_t h = 0;
    for (uint32_t k = 0; k < minLength; ++k) h = h * 2654435761u + data[i + k];
    return (h >> 8) & ((1u << kHashBits) - 1);
  };
  auto insert = [&](size_t i) {
    if (i + minLength > data.size()) return;
    uint32_t h = hash(i);
    previous[i] = head[h];
    head[h] = static_cast<int64_t>(i);
  };
  size_t i = 0;
  while (i < data.size()) {
    Match best;
    if (i + minLength <= data.size()) {
      int64_t candidate = head[hash(i)];
      for (int t = 0; t < kTries && candidate >= 0; ++t) {
        uint32_t distance = static_cast<uint32_t>(i - candidate);
        if (distance > maxDistance) break;
        uint32_t length = 0;
        while (length < maxLength && i + length < data.size() &&
               data[candidate + length] == data[i + length])
          ++length;
        if (length >= minLength && length > best.length) best = {distance, length};
        candidate = previous[candidate];
      }
    }
    if (best.length == 0) {
      result.push_back({0, data[i]});
      insert(i);
      ++i;
    } else {
      result.push_back(best);
      for (uint32_t k = 0; k < best.length; ++k) insert(i + k);
      i += best.length;
    }
  }
  return result;
}

// ---- Reduce -------------------------------------------------------------------

struct ReduceOptions {
  int factor = 1;         // 1..4
  int maxFollowers = 32;  // 0..63 followers kept per byte
};

inline Bytes Reduce(const Bytes& data, const ReduceOptions& options = {}, Stats* stats = nullptr) {
  Stats unused;
  if (stats == nullptr) stats = &unused;
  const int f = options.factor;
  const uint32_t mask = 0xFFu >> f;
  const uint32_t maxDistance = 256u << f;
  // First the run expansion's byte stream: 144 escapes a match.
  Bytes runs;
  auto literal = [&](uint8_t b) {
    runs.push_back(b);
    if (b == 144) runs.push_back(0);
  };
  size_t pos = 0;
  for (const Match& m : FindMatches(data, 3, mask + 255 + 3, maxDistance)) {
    if (m.distance == 0) {
      literal(static_cast<uint8_t>(m.length));
      ++pos;
      continue;
    }
    uint32_t length = m.length - 3;
    uint32_t high = (m.distance - 1) >> 8;
    if (length == 0 && high == 0) {
      // 144 0 stands for the byte 144 itself: send such a match as bytes.
      for (uint32_t k = 0; k < 3; ++k) literal(data[pos + k]);
      pos += 3;
      continue;
    }
    if (length >= mask) ++stats->longLengths;
    if (high > 0) ++stats->farDistances;
    runs.push_back(144);
    runs.push_back(static_cast<uint8_t>((high << (8 - f)) | std::min(length, mask)));
    if (length >= mask) runs.push_back(static_cast<uint8_t>(length - mask));
    runs.push_back(static_cast<uint8_t>((m.distance - 1) & 0xFF));
    pos += m.length;
  }
  // Follower sets: the most frequent successors of each byte.
  std::vector<std::array<uint32_t, 256>> counts(256);
  for (auto& c : counts) c.fill(0);
  uint8_t last = 0;
  for (uint8_t b : runs) {
    ++counts[last][b];
    last = b;
  }
  std::vector<std::vector<uint8_t>> sets(256);
  std::array<std::array<int, 256>, 256> index{};
  for (int c = 0; c < 256; ++c) {
    std::vector<int> order;
    for (int b = 0; b < 256; ++b)
      if (counts[c][b] > 0) order.push_back(b);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return counts[c][a] > counts[c][b]; });
    if (order.size() > static_cast<size_t>(options.maxFollowers))
      order.resize(options.maxFollowers);
    index[c].fill(-1);
    for (size_t k = 0; k < order.size(); ++k) {
      sets[c].push_back(static_cast<uint8_t>(order[k]));
      index[c][order[k]] = static_cast<int>(k);
    }
  }
  BitWriter out;
  for (int c = 255; c >= 0; --c) {
    out.Put(static_cast<uint32_t>(sets[c].size()), 6);
    for (uint8_t b : sets[c]) out.Put(b, 8);
  }
  auto indexBits = [](size_t n) {
    int bits = 1;
    while ((size_t{1} << bits) < n) ++bits;
    return bits;
  };
  last = 0;
  for (uint8_t b : runs) {
    if (sets[last].empty()) {
      out.Put(b, 8);
    } else if (index[last][b] < 0) {
      out.Put(1, 1);
      out.Put(b, 8);
    } else {
      out.Put(0, 1);
      out.Put(static_cast<uint32_t>(index[last][b]), indexBits(sets[last].size()));
    }
    last = b;
  }
  return out.Take();
}

// ---- Implode ------------------------------------------------------------------

struct ImplodeOptions {
  bool bigWindow = true;    // 8K window (flag bit 1), else 4K
  bool literalTree = true;  // literal tree (flag bit 2), minimum length 3, else 2
  uint16_t Flags() const {
    return static_cast<uint16_t>((bigWindow ? 0x02 : 0) | (literalTree ? 0x04 : 0));
  }
};

// Code lengths of at most 16 bits for every value, a complete prefix code.
inline std::vector<int> CodeLengths(std::vector<uint64_t> weights) {
  const size_t n = weights.size();
  for (;;) {
    std::vector<int> lengths(n, 0);
    std::vector<int> up(2 * n, -1);
    using Node = std::pair<uint64_t, int>;
    std::priority_queue<Node, std::vector<Node>, std::greater<Node>> heap;
    for (size_t v = 0; v < n; ++v) heap.push({weights[v] + 1, static_cast<int>(v)});
    int next = static_cast<int>(n);
    while (heap.size() > 1) {
      Node a = heap.top();
      heap.pop();
      Node b = heap.top();
      heap.pop();
      up[a.second] = up[b.second] = next;
      heap.push({a.first + b.first, next++});
    }
    int longest = 0;
    for (size_t v = 0; v < n; ++v) {
      int depth = 0;
      for (int x = static_cast<int>(v); up[x] >= 0; x = up[x]) ++depth;
      lengths[v] = depth;
      longest = std::max(longest, depth);
    }
    if (longest <= 16) return lengths;
    for (uint64_t& w : weights) w /= 2;
  }
}

class ShannonFanoCodes {
 public:
  explicit ShannonFanoCodes(const std::vector<int>& lengths)
      : lengths_(lengths), codes_(lengths.size()) {
    std::vector<int> order(lengths.size());
    for (size_t v = 0; v < order.size(); ++v) order[v] = static_cast<int>(v);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return lengths[a] < lengths[b]; });
    uint32_t code = 0, step = 0;
    int last = 0;
    for (int i = static_cast<int>(order.size()) - 1; i >= 0; --i) {
      code += step;
      int length = lengths[order[i]];
      if (length != last) {
        last = length;
        step = 1u << (16 - length);
      }
      codes_[order[i]] = static_cast<uint16_t>(code);
    }
  }
  void Put(BitWriter& out, int value) const {
    for (int b = 0; b < lengths_[value]; ++b) out.Put((codes_[value] >> (15 - b)) & 1u, 1);
  }
  // The tree's description: runs of equal lengths, at most 16 values each.
  void Describe(BitWriter& out) const {
    std::vector<uint8_t> runs;
    for (size_t v = 0; v < lengths_.size();) {
      size_t k = v;
      while (k < lengths_.size() && lengths_[k] == lengths_[v] && k - v < 16) ++k;
      runs.push_back(static_cast<uint8_t>(((k - v - 1) << 4) | (lengths_[v] - 1)));
      v = k;
    }
    out.Put(static_cast<uint32_t>(runs.size() - 1), 8);
    for (uint8_t r : runs) out.Put(r, 8);
  }

 private:
  std::vector<int> lengths_;
  std::vector<uint16_t> codes_;
};

inline Bytes Implode(const Bytes& data, const ImplodeOptions& options = {},
                     Stats* stats = nullptr) {
  Stats unused;
  if (stats == nullptr) stats = &unused;
  const int lowBits = options.bigWindow ? 7 : 6;
  const uint32_t minLength = options.literalTree ? 3 : 2;
  const uint32_t window = options.bigWindow ? 8192 : 4096;
  std::vector<Match> matches = FindMatches(data, minLength, minLength + 63 + 255, window);
  std::vector<uint64_t> literalWeights(256, 0), lengthWeights(64, 0), distanceWeights(64, 0);
  for (const Match& m : matches) {
    if (m.distance == 0) {
      ++literalWeights[m.length];
    } else {
      ++lengthWeights[std::min<uint32_t>(m.length - minLength, 63)];
      ++distanceWeights[(m.distance - 1) >> lowBits];
    }
  }
  ShannonFanoCodes literals(CodeLengths(literalWeights));
  ShannonFanoCodes lengths(CodeLengths(lengthWeights));
  ShannonFanoCodes distances(CodeLengths(distanceWeights));
  BitWriter out;
  if (options.literalTree) literals.Describe(out);
  lengths.Describe(out);
  distances.Describe(out);
  for (const Match& m : matches) {
    if (m.distance == 0) {
      out.Put(1, 1);
      if (options.literalTree) {
        literals.Put(out, static_cast<int>(m.length));
      } else {
        out.Put(m.length, 8);
      }
      continue;
    }
    out.Put(0, 1);
    if (m.length >= minLength + 63) ++stats->longLengths;
    if (m.distance > 4096) ++stats->farDistances;
    uint32_t d = m.distance - 1;
    out.Put(d & ((1u << lowBits) - 1), lowBits);
    distances.Put(out, static_cast<int>(d >> lowBits));
    uint32_t length = m.length - minLength;
    lengths.Put(out, static_cast<int>(std::min<uint32_t>(length, 63)));
    if (length >= 63) out.Put(length - 63, 8);
  }
  return out.Take();
}

// ---- Archive --------------------------------------------------------------------

struct Entry {
  std::string name;
  uint16_t method = 0;
  uint16_t flags = 0;
  Bytes data;                       // the uncompressed content (for the sizes and the CRC)
  Bytes compressed;                 // what is stored
  uint16_t time = 0x6000;           // 12:00:00
  uint16_t date = 0x2821;           // 1 January 2000
  uint16_t madeBy = 10;             // version made by: system (3 = Unix) in the high byte
  uint32_t externalAttributes = 0;  // on Unix the mode in the high word
};

// An entry of `data` in `method`, compressed by the writer above (stored
// for 0; any other method is stored as given in `compressed`).
inline Entry MakeEntry(std::string name, uint16_t method, const Bytes& data, int followers = 32,
                       ImplodeOptions implode = {}) {
  Entry e;
  e.name = std::move(name);
  e.method = method;
  e.data = data;
  switch (method) {
    case 0:
      e.compressed = data;
      break;
    case 1:
      e.compressed = Shrink(data);
      break;
    case 2:
    case 3:
    case 4:
    case 5:
      e.compressed = Reduce(data, {method - 1, followers});
      break;
    case 6:
      e.compressed = Implode(data, implode);
      e.flags = implode.Flags();
      break;
    default:
      break;
  }
  return e;
}

inline void Put16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(Bytes& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

inline Bytes Archive(const std::vector<Entry>& entries, const std::string& comment = "") {
  Bytes out, central;
  for (const Entry& e : entries) {
    uint32_t offset = static_cast<uint32_t>(out.size());
    uint32_t crc = Crc32(e.data);
    out.insert(out.end(), {'P', 'K', 3, 4});
    Put16(out, 10);
    Put16(out, e.flags);
    Put16(out, e.method);
    Put16(out, e.time);
    Put16(out, e.date);
    Put32(out, crc);
    Put32(out, static_cast<uint32_t>(e.compressed.size()));
    Put32(out, static_cast<uint32_t>(e.data.size()));
    Put16(out, static_cast<uint32_t>(e.name.size()));
    Put16(out, 0);
    out.insert(out.end(), e.name.begin(), e.name.end());
    out.insert(out.end(), e.compressed.begin(), e.compressed.end());

    central.insert(central.end(), {'P', 'K', 1, 2});
    Put16(central, e.madeBy);
    Put16(central, 10);
    Put16(central, e.flags);
    Put16(central, e.method);
    Put16(central, e.time);
    Put16(central, e.date);
    Put32(central, crc);
    Put32(central, static_cast<uint32_t>(e.compressed.size()));
    Put32(central, static_cast<uint32_t>(e.data.size()));
    Put16(central, static_cast<uint32_t>(e.name.size()));
    Put16(central, 0);  // extra field
    Put16(central, 0);  // comment
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    Put32(central, e.externalAttributes);
    Put32(central, offset);
    central.insert(central.end(), e.name.begin(), e.name.end());
  }
  uint32_t centralOffset = static_cast<uint32_t>(out.size());
  out.insert(out.end(), central.begin(), central.end());
  out.insert(out.end(), {'P', 'K', 5, 6});
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put32(out, static_cast<uint32_t>(central.size()));
  Put32(out, centralOffset);
  Put16(out, static_cast<uint32_t>(comment.size()));
  out.insert(out.end(), comment.begin(), comment.end());
  return out;
}

}  // namespace installer::zipwriter
