// Helpers for the record manager's tests: a temporary directory, the engine
// started for one test, copies of the table fixtures, and a reader for the
// listings written beside the fixtures.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "recordmgr/recordmgr.h"
#include "recordmgr/tablecheck.h"
#include "tests/support/temp_dir.h"

namespace recordmgr::testing {

namespace fs = std::filesystem;

// Tests run from the project root.
inline const std::string kFixtureDir = "../shared/fixtures/tables";

using testsupport::TempDir;

// Starts the engine for the lifetime of the object.
class Engine {
 public:
  explicit Engine(int32_t heapReserve = 0, uint16_t emsLimit = 0) {
    result = StartRecordManager(kSingleUser, heapReserve, emsLimit);
  }
  ~Engine() { StopRecordManager(); }
  int32_t result = 0;
};
inline constexpr int32_t kEightBuffers = 1 << 30;

inline std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void PutBytes(const std::string& path, int64_t offset, const std::vector<uint8_t>& bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(offset);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> Int32Bytes(int32_t v) {
  auto u = static_cast<uint32_t>(v);
  return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
          static_cast<uint8_t>(u >> 24)};
}

// Copies NAME.DAT, NAME.IX and NAME.DIA of a fixture into dir, writable.
inline std::string CopyTableFiles(const std::string& fromBase, const fs::path& dir,
                                  const std::string& name) {
  for (const char* ext : {".DAT", ".IX", ".DIA"}) {
    fs::path from = fromBase + ext;
    if (!fs::exists(from)) continue;
    fs::path to = dir / (name + ext);
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write);
  }
  return (dir / name).string();
}

// ---- Listings ------------------------------------------------------------------

struct ListingKey {
  int keyLength = 0;
  bool duplicates = false;
  int32_t pageSize = 0, baseOffset = 0, root = 0, entryCount = 0, allocated = 0, depth = 0,
          pagesInTree = 0, freeCount = 0, freeHead = 0;
  std::vector<int32_t> freeChain;
  std::vector<KeyEntry> entries;
};

struct Listing {
  int32_t recordLength = 0, keyCount = 0, allocated = 0, freeCount = 0, freeHead = 0, live = 0,
          changes = 0;
  std::vector<int32_t> freeChain;
  int64_t indexSize = 0;
  int32_t frameSize = 0, frames = 0;
  std::vector<ListingKey> keys;
  std::map<int32_t, std::vector<uint8_t>> records;  // only listings that show bytes
};

inline std::vector<int32_t> ParseChain(const std::string& text) {
  std::vector<int32_t> chain;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    if (word == "->" || word == "end" || word == "empty") continue;
    chain.push_back(std::stoi(word));
  }
  return chain;
}

inline std::vector<uint8_t> ParseHex(const std::string& hex, bool& ok) {
  std::vector<uint8_t> out;
  ok = hex.size() % 2 == 0;
  for (size_t i = 0; ok && i + 1 < hex.size(); i += 2) {
    if (!isxdigit(static_cast<unsigned char>(hex[i])) ||
        !isxdigit(static_cast<unsigned char>(hex[i + 1]))) {
      ok = false;
      break;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

inline Listing ReadListing(const std::string& path) {
  Listing l;
  std::ifstream in(path);
  std::string line;
  ListingKey* entriesOf = nullptr;
  auto after = [](const std::string& s, const std::string& label) {
    return s.substr(s.find(label) + label.size());
  };
  while (std::getline(in, line)) {
    int a, b;
    char dupWord[32];
    ListingKey k;
    if (line.rfind("  record length", 0) == 0) {
      l.recordLength = std::stoi(after(line, "record length"));
    } else if (line.rfind("  key count", 0) == 0) {
      l.keyCount = std::stoi(after(line, "key count"));
    } else if (line.rfind("  allocated", 0) == 0) {
      l.allocated = std::stoi(after(line, "allocated"));
    } else if (line.rfind("  free count", 0) == 0) {
      l.freeCount = std::stoi(after(line, "free count"));
    } else if (line.rfind("  free head", 0) == 0) {
      l.freeHead = std::stoi(after(line, "free head"));
    } else if (line.rfind("  live records", 0) == 0) {
      l.live = std::stoi(after(line, "live records"));
    } else if (line.rfind("  changes in progress", 0) == 0) {
      l.changes = std::stoi(after(line, "(byte 20)"));
    } else if (line.rfind("  free record chain", 0) == 0) {
      l.freeChain = ParseChain(after(line, "free record chain"));
    } else if (line.rfind("index file", 0) == 0) {
      long long size;
      if (std::sscanf(after(line, ": ").c_str(), "%lld bytes, frame size %d, %d frame", &size, &a,
                      &b) == 3) {
        l.indexSize = size;
        l.frameSize = a;
        l.frames = b;
      }
    } else if (std::sscanf(line.c_str(),
                           "  key %d: key length %d, %31[a-z], page size %d, base offset %d, root "
                           "%d, entry count %d, allocated %d, depth %d, pages in tree %d, free "
                           "count %d, free head %d",
                           &a, &k.keyLength, dupWord, &k.pageSize, &k.baseOffset, &k.root,
                           &k.entryCount, &k.allocated, &k.depth, &k.pagesInTree, &k.freeCount,
                           &k.freeHead) == 12) {
      k.duplicates = std::string(dupWord) == "duplicates";
      l.keys.push_back(k);
    } else if (line.rfind("    free page chain", 0) == 0 && !l.keys.empty()) {
      l.keys.back().freeChain = ParseChain(after(line, "free page chain"));
    } else if (std::sscanf(line.c_str(), "key %d entries in key order", &a) == 1) {
      entriesOf = a >= 1 && a <= static_cast<int>(l.keys.size()) ? &l.keys[a - 1] : nullptr;
    } else if (line.rfind("record ", 0) == 0) {
      int n;
      char hex[8192];
      if (std::sscanf(line.c_str(), "record %d: %8191s", &n, hex) == 2) {
        bool ok;
        std::vector<uint8_t> bytes = ParseHex(hex, ok);
        if (ok && static_cast<int>(bytes.size()) == l.recordLength) l.records[n] = bytes;
      }
    } else if (entriesOf != nullptr) {
      int pos, rec, len;
      char hex[128];
      if (std::sscanf(line.c_str(), "%d %d %d %127s", &pos, &rec, &len, hex) == 4) {
        bool ok = true;
        std::vector<uint8_t> bytes =
            std::string(hex) == "-" ? std::vector<uint8_t>{} : ParseHex(hex, ok);
        entriesOf->entries.push_back({rec, std::string(bytes.begin(), bytes.end())});
      }
    }
  }
  return l;
}

}  // namespace recordmgr::testing
