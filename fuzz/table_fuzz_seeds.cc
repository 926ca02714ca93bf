// Writes the seed inputs of the table fuzz target: small tables made by the
// engine (no key, one key with an erased record, two keys deep enough for
// an inner page), packed as table_fuzz.h reads them.
//   table_fuzz_seeds DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/table_fuzz.h"

namespace {

using namespace recordmgr;
namespace fs = std::filesystem;

std::vector<uint8_t> Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Seed {
  const char* name;
  int32_t recordLength;
  std::vector<KeyDef> keys;
  int records;
  int erased;  // every erased-th record is erased again; 0 none
  uint8_t options;
};

bool Make(const fs::path& work, const fs::path& out, const Seed& seed) {
  for (const auto& entry : fs::directory_iterator(work)) fs::remove(entry.path());
  const std::string name = (work / "T").string();
  KeyDefs defs{};
  for (size_t k = 0; k < seed.keys.size(); ++k) {
    defs[2 * k] = seed.keys[k].length;
    defs[2 * k + 1] = seed.keys[k].duplicates;
  }
  StartRecordManager(kSingleUser, 0, 0);
  CreateTable(name, seed.recordLength, static_cast<uint16_t>(seed.keys.size()), defs);
  TableHandle t = nullptr;
  OpenTable(t, name, false, false, seed.options & 1, false);
  if (!rmOk) return false;
  std::vector<uint8_t> record(static_cast<size_t>(seed.recordLength));
  for (int i = 1; i <= seed.records; ++i) {
    std::fill(record.begin(), record.end(), ' ');
    for (int j = 0; j < 4; ++j) record[j] = 0;
    const std::string text = "R" + std::to_string(1000 + (i * 37) % 997);
    std::copy(text.begin(), text.end(), record.begin() + 4);
    int32_t recNo = 0;
    InsertRecord(t, recNo, record.data());
    std::vector<std::string> keys;
    for (size_t k = 0; k < seed.keys.size(); ++k) {
      std::string key(reinterpret_cast<const char*>(record.data()) + 4, seed.keys[k].length);
      if (seed.keys[k].duplicates) key = key.substr(0, 2) + std::to_string(i % 5);
      keys.push_back(key.substr(0, seed.keys[k].length));
      InsertKey(t, static_cast<int>(k) + 1, recNo, keys.back());
    }
    if (seed.erased && i % seed.erased == 0) {
      for (size_t k = 0; k < keys.size(); ++k)
        RemoveKey(t, static_cast<int>(k) + 1, recNo, keys[k]);
      EraseRecord(t, recNo);
    }
    if (!rmOk) return false;
  }
  CloseTable(t);
  StopRecordManager();
  tablefuzz::TableInput in;
  in.options = seed.options;
  in.data = Bytes(work / "T.DAT");
  in.index = Bytes(work / "T.IX");
  in.dialog = Bytes(work / "T.DIA");
  const std::vector<uint8_t> packed = tablefuzz::Pack(in);
  std::ofstream file(out / seed.name, std::ios::binary);
  file.write(reinterpret_cast<const char*>(packed.data()),
             static_cast<std::streamsize>(packed.size()));
  std::printf("%s: %zu bytes\n", seed.name, packed.size());
  return packed.size() <= tablefuzz::kMaxInput;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: table_fuzz_seeds DIR\n");
    return 2;
  }
  const fs::path out = argv[1];
  const fs::path work = fs::temp_directory_path() / "vestra-table-seeds";
  fs::create_directories(out);
  fs::create_directories(work);
  const Seed seeds[] = {
      {"no-key", 21, {}, 3, 0, 0},
      {"one-key", 32, {{8, false}}, 6, 3, 0},
      {"one-key-journal", 32, {{8, false}}, 4, 0, 1},
      {"one-key-save", 32, {{8, false}}, 5, 0, 2},
      {"one-key-shared", 32, {{8, false}}, 5, 2, 4},
      {"two-keys-inner-page", 24, {{6, false}, {3, true}}, 70, 9, 0},
  };
  bool ok = true;
  for (const Seed& seed : seeds) ok = Make(work, out, seed) && ok;
  fs::remove_all(work);
  return ok ? 0 : 1;
}
