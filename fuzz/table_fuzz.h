// One run of the record manager over a table given as bytes: what the table
// fuzz target does with each input and what the corpus test does with each
// kept input. The table's files are written into a scratch directory and
// go through everything that reads a table a user hands us: the check and
// the reader of the table tool, the engine's open, key walks both ways,
// record reads and a change, and the rebuild.
//
// An input is packed as
//   0     1   options: bit 0 opens with the journal on; bit 1 makes the data
//             part the save file of an interrupted rebuild instead of the
//             data file; bit 2 opens the table shared, as station 1 of a
//             multi-user engine, so that the dialog file's station area is
//             read and the changes take the write lock
//   1     2   length D of the data part (little-endian)
//   3     2   length I of the index part
//   5     D   T.DAT (or T.SAV)
//   5+D   I   T.IX, absent when I is 0
//   5+D+I     T.DIA, the rest; absent when empty
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/dos/dos.h"
#include "recordmgr/format.h"
#include "recordmgr/recordmgr.h"
#include "recordmgr/tablecheck.h"

namespace tablefuzz {

namespace dos = platform::dos;
namespace fs = std::filesystem;

// Inputs above this are refused: the work of a run grows with the table.
inline constexpr size_t kMaxInput = 16 * 1024;
// Bounds of the work on one table, whatever its headers say.
inline constexpr int kMaxSteps = 2048;  // key steps per key and direction
inline constexpr int32_t kMaxRecordReads = 1024;
inline constexpr int kMaxProgressCalls = 20000;  // rebuild progress calls

struct TableInput {
  uint8_t options = 0;
  std::vector<uint8_t> data;
  std::vector<uint8_t> index;
  std::vector<uint8_t> dialog;
  bool journal() const { return options & 1; }
  bool dataIsSave() const { return options & 2; }
  bool shared() const { return options & 4; }
};

inline bool Unpack(const uint8_t* bytes, size_t size, TableInput& in) {
  if (size < 5) return false;
  in.options = bytes[0];
  size_t d = std::min<size_t>(recordmgr::LoadUint16(bytes + 1), size - 5);
  size_t i = std::min<size_t>(recordmgr::LoadUint16(bytes + 3), size - 5 - d);
  in.data.assign(bytes + 5, bytes + 5 + d);
  in.index.assign(bytes + 5 + d, bytes + 5 + d + i);
  in.dialog.assign(bytes + 5 + d + i, bytes + size);
  return true;
}

inline std::vector<uint8_t> Pack(const TableInput& in) {
  std::vector<uint8_t> out(5);
  out[0] = in.options;
  recordmgr::StoreUint16(&out[1], static_cast<uint16_t>(in.data.size()));
  recordmgr::StoreUint16(&out[3], static_cast<uint16_t>(in.index.size()));
  out.insert(out.end(), in.data.begin(), in.data.end());
  out.insert(out.end(), in.index.begin(), in.index.end());
  out.insert(out.end(), in.dialog.begin(), in.dialog.end());
  return out;
}

// The data header names more records than the data file holds. The engine
// opens such a table and a new record goes far past the end of the file
// (the header's count plus one); until opening refuses it, these inputs
// skip the engine's part, so that the files of a run stay small. The check
// and the rebuild still read them.
inline bool HeaderNamesMoreRecordsThanFile(const std::vector<uint8_t>& data) {
  if (data.size() < static_cast<size_t>(recordmgr::DataHeader::kEncodedLength)) return false;
  recordmgr::DataHeader h;
  h.DecodeFrom(data.data());
  if (h.recordLength <= 0) return h.allocated > 0;
  return h.allocated < 0 || h.allocated > static_cast<int64_t>(data.size()) / h.recordLength;
}

// A scratch directory of the process, and a call routine that counts the
// handles open and notes any file made outside it.
class Scratch {
 public:
  Scratch() {
    std::mt19937_64 rng{std::random_device{}()};
    dir_ = fs::temp_directory_path() / ("vestra-fuzz-table-" + std::to_string(rng()));
    fs::create_directories(dir_);
    prefix_ = dir_.string() + "/";
    previous_ = dos::SetCallRoutine([this](const dos::Call& call) { return Count(call); });
  }
  ~Scratch() {
    dos::SetCallRoutine(std::move(previous_));
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  std::string Path(std::string_view name) const { return prefix_ + std::string(name); }
  void Clear() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir_, ec)) fs::remove_all(entry.path(), ec);
  }
  void Write(std::string_view name, const std::vector<uint8_t>& bytes) const {
    std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  size_t OpenHandles() const { return handles_.size(); }
  bool WroteOutside() const { return wroteOutside_; }
  void Reset() {
    handles_.clear();
    wroteOutside_ = false;
  }

 private:
  dos::Result Count(const dos::Call& call) {
    const dos::Result r = dos::HostCall(call);
    if (!r.ok()) return r;
    const uint16_t function = call.function & 0xFF00;
    const bool creates = function == (dos::kFnCreate & 0xFF00) ||
                         function == (dos::kFnCreateNew & 0xFF00) ||
                         function == (dos::kFnMakeDir & 0xFF00);
    if (creates && call.path.compare(0, prefix_.size(), prefix_) != 0) wroteOutside_ = true;
    if (function == (dos::kFnRename & 0xFF00) &&
        call.path2.compare(0, prefix_.size(), prefix_) != 0)
      wroteOutside_ = true;
    if (function == (dos::kFnOpen & 0xFF00) || function == (dos::kFnCreate & 0xFF00) ||
        function == (dos::kFnCreateNew & 0xFF00) || function == (dos::kFnDuplicate & 0xFF00))
      handles_.insert(static_cast<dos::Handle>(r.value));
    if (function == (dos::kFnClose & 0xFF00)) handles_.erase(call.handle);
    return r;
  }

  fs::path dir_;
  std::string prefix_;
  dos::CallRoutine previous_;
  std::set<dos::Handle> handles_;
  bool wroteOutside_ = false;
};

inline Scratch& TheScratch() {
  static Scratch scratch;
  return scratch;
}

// Starts the engine with the smallest pool (eight buffers, so that pages
// are written and read back often) for the lifetime of the object; the
// multi-user kind with its station number preset, or the single-user one.
class EngineRun {
 public:
  explicit EngineRun(bool multiUser = false) {
    if (multiUser) recordmgr::SetStationNumber(1);
    recordmgr::StartRecordManager(multiUser ? recordmgr::kPresetStation : recordmgr::kSingleUser,
                                  1 << 30, 0);
  }
  ~EngineRun() {
    recordmgr::SetProgressRoutine({});
    recordmgr::StopRecordManager();
  }
  EngineRun(const EngineRun&) = delete;
  EngineRun& operator=(const EngineRun&) = delete;
};

inline void PutFiles(Scratch& s, const TableInput& in) {
  s.Clear();
  s.Write(in.dataIsSave() ? "T.SAV" : "T.DAT", in.data);
  if (!in.index.empty()) s.Write("T.IX", in.index);
  if (!in.dialog.empty()) s.Write("T.DIA", in.dialog);
}

// What the table tool does with a table: the check, the figures, every live
// record and every key.
inline void Inspect(const std::string& name) {
  std::vector<std::string> problems;
  recordmgr::CheckTable(name, problems);
  recordmgr::TableReader reader;
  problems.clear();
  if (!reader.Open(name, problems)) return;
  const recordmgr::TableSummary& s = reader.summary();
  std::vector<uint8_t> record;
  for (int32_t n = 1, reads = 0; n <= s.LastRecord() && reads < kMaxRecordReads; ++n) {
    if (!reader.IsLive(n)) continue;
    ++reads;
    if (!reader.ReadRecord(n, record)) break;
  }
  std::vector<recordmgr::KeyEntry> entries;
  for (int k = 1; k <= static_cast<int>(s.keys.size()); ++k) {
    entries.clear();
    reader.ReadKey(k, entries, problems);
  }
}

// What the check's reader found in a table that checked clean: every key's
// entries in key order and every live record (none when there are more
// than kMaxRecordReads). The engine must show the same.
struct CleanTable {
  std::vector<std::vector<recordmgr::KeyEntry>> keys;
  std::map<int32_t, std::vector<uint8_t>> records;
};

inline bool ReadCleanTable(const std::string& name, CleanTable& out) {
  using namespace recordmgr;
  std::vector<std::string> problems;
  TableReader reader;
  if (!reader.Open(name, problems)) return false;
  const TableSummary& s = reader.summary();
  for (int32_t n = 1; n <= s.header.allocated && n <= kMaxRecordReads; ++n) {
    if (!reader.IsLive(n)) continue;
    if (!reader.ReadRecord(n, out.records[n])) return false;
  }
  if (s.header.allocated > kMaxRecordReads) out.records.clear();
  out.keys.resize(s.keys.size());
  for (size_t k = 0; k < s.keys.size(); ++k)
    if (!reader.ReadKey(static_cast<int>(k) + 1, out.keys[k], problems)) return false;
  return problems.empty();
}

struct WalkResult {
  bool changed = false;  // the change and its undoing all succeeded
  bool agrees = true;    // the engine showed what the check's reader read
};

// Opens the table in the engine, walks every key both ways, reads records
// and makes a change that it takes back again. With `clean` (what the
// check's reader found in a table that checked clean) the walks and the
// records must match it.
inline WalkResult WalkAndChange(const std::string& name, const TableInput& in,
                                const CleanTable* clean) {
  using namespace recordmgr;
  WalkResult result;
  TableHandle t = nullptr;
  OpenTable(t, name, false, false, in.journal(), in.shared());
  if (!rmOk) return result;
  if (in.shared()) {
    WriteLockTable(t);
    if (!rmOk) {
      CloseTable(t);
      return result;
    }
  }
  const int32_t recordLength = TableRecordLength(t);
  const int keys = TableKeyCount(t);
  if (clean && keys != static_cast<int>(clean->keys.size())) result.agrees = false;
  for (int k = 1; k <= keys; ++k) {
    int32_t recNo = 0;
    std::string key;
    std::vector<KeyEntry> forward;
    std::vector<KeyEntry> backward;
    RewindKey(t, k);
    for (int i = 0; i < kMaxSteps; ++i) {
      StepKeyForward(t, k, recNo, key);
      if (!rmOk) break;
      forward.push_back({recNo, key});
    }
    RewindKey(t, k);
    for (int i = 0; i < kMaxSteps; ++i) {
      StepKeyBackward(t, k, recNo, key);
      if (!rmOk) break;
      backward.push_back({recNo, key});
    }
    key.clear();
    LocateKeyAtOrAfter(t, k, recNo, key);
    if (clean && k <= static_cast<int>(clean->keys.size()) &&
        clean->keys[k - 1].size() < static_cast<size_t>(kMaxSteps)) {
      const std::vector<KeyEntry>& expected = clean->keys[k - 1];
      const auto same = [](const KeyEntry& a, const KeyEntry& b) {
        return a.recNo == b.recNo && a.text == b.text;
      };
      if (forward.size() != expected.size() ||
          !std::equal(forward.begin(), forward.end(), expected.begin(), same) ||
          backward.size() != expected.size() ||
          !std::equal(backward.begin(), backward.end(), expected.rbegin(), same) ||
          KeyEntryCount(t, k) != static_cast<int32_t>(expected.size()))
        result.agrees = false;
    }
  }
  // The engine takes the record length from the header as it stands (even
  // one far above the file's size); a caller's buffers follow its own
  // layout, so only lengths a layout can have are used.
  bool changed = recordLength >= kMinRecordLength && recordLength <= 65535;
  std::vector<uint8_t> record(changed ? static_cast<size_t>(recordLength) : 0);
  const int32_t slots = static_cast<int32_t>(in.data.size() / std::max(recordLength, 1));
  for (int32_t n = 1; changed && n < std::min(slots, kMaxRecordReads); ++n) {
    ReadRecord(t, n, record.data());
    if (!clean || clean->records.empty() || !clean->records.count(n)) continue;
    if (!rmOk || record != clean->records.at(n)) result.agrees = false;
  }
  if (clean && !clean->records.empty() &&
      LiveRecordCount(t) != static_cast<int32_t>(clean->records.size()))
    result.agrees = false;
  if (changed) {
    // A new record with a key entry in every key, both taken back again.
    std::fill(record.begin(), record.end(), 0);
    for (size_t i = 4; i < record.size(); ++i) record[i] = static_cast<uint8_t>(0xF0 + i % 13);
    int32_t recNo = 0;
    InsertRecord(t, recNo, record.data());
    changed = rmOk;
    std::vector<std::string> texts;
    for (int k = 1; changed && k <= keys; ++k) {
      texts.push_back(std::string(static_cast<size_t>(std::max(KeyLength(t, k), 0)), '\xFE'));
      InsertKey(t, k, recNo, texts.back());
      changed = rmOk;
    }
    for (int k = 1; changed && k <= keys; ++k) {
      RemoveKey(t, k, recNo, texts[k - 1]);
      changed = rmOk;
    }
    if (changed) {
      EraseRecord(t, recNo);
      changed = rmOk;
    }
  }
  if (in.shared()) {
    ReleaseTable(t);
    changed = changed && rmOk;
  }
  CloseTable(t);
  result.changed = changed && rmOk;
  return result;
}

// Rebuilds the table from its data (or save) file with the keys its index
// names, as `rmtool rebuild NAME` does; each key's text is taken from the
// record's first bytes after the record manager's four. False when the rebuild reported success but
// left a table that does not check clean or holds more records than it read.
inline bool RebuildOnce(Scratch& s, const TableInput& in) {
  using namespace recordmgr;
  const std::string name = s.Path("T");
  std::vector<std::string> problems;
  std::vector<KeyDef> keys;
  if (in.dataIsSave()) {
    // The old index cannot be read without its data file: one key, as a
    // command line names it.
    keys.push_back({8, false});
  } else {
    TableReader reader;
    if (reader.Open(name, problems)) {
      for (const KeySummary& k : reader.summary().keys)
        if (k.keyLength > 0 && keys.size() < static_cast<size_t>(kMaxKeys))
          keys.push_back({static_cast<uint8_t>(k.keyLength), k.duplicates});
    }
  }
  if (in.data.size() < static_cast<size_t>(DataHeader::kEncodedLength)) return true;
  DataHeader h;
  h.DecodeFrom(in.data.data());
  const int32_t recordLength = h.recordLength;
  if (recordLength < kMinRecordLength || recordLength > 65535) return true;
  KeyDefs defs{};
  for (size_t k = 0; k < keys.size(); ++k) {
    defs[2 * k] = keys[k].length;
    defs[2 * k + 1] = keys[k].duplicates ? 1 : 0;
  }
  bool ok = false;
  {
    EngineRun engine;
    if (!rmOk) return false;
    int calls = 0;
    SetProgressRoutine([&calls](uint16_t, int32_t, int32_t, const uint8_t*, uint16_t) {
      if (++calls > kMaxProgressCalls) rmOk = false;
    });
    RebuildTable(name, recordLength, static_cast<uint16_t>(keys.size()), defs,
                 [&keys, recordLength](const uint8_t* record, uint16_t keyNr) {
                   const size_t length = std::min<size_t>(keys[keyNr - 1].length,
                                                          static_cast<size_t>(recordLength - 4));
                   return std::string(reinterpret_cast<const char*>(record) + 4, length);
                 });
    ok = rmOk;
  }
  if (!ok) return true;
  problems.clear();
  if (!CheckTable(name, problems)) return false;
  TableReader rebuilt;
  problems.clear();
  if (!rebuilt.Open(name, problems)) return false;
  const int64_t read = static_cast<int64_t>(in.data.size()) / recordLength - 1;
  return rebuilt.summary().header.allocated <= std::max<int64_t>(read, 0);
}

// The whole run over one input. Returns false when a check fails.
inline bool TableOnce(const uint8_t* bytes, size_t size) {
  TableInput in;
  if (size > kMaxInput || !Unpack(bytes, size, in)) return true;
  Scratch& s = TheScratch();
  s.Reset();
  const std::string name = s.Path("T");

  PutFiles(s, in);
  Inspect(name);
  std::vector<std::string> problems;
  CleanTable clean;
  const bool cleanBefore = recordmgr::CheckTable(name, problems) && ReadCleanTable(name, clean);
  if (!HeaderNamesMoreRecordsThanFile(in.data)) {
    EngineRun engine(in.shared());
    if (!recordmgr::rmOk) return false;
    const WalkResult walk = WalkAndChange(name, in, cleanBefore ? &clean : nullptr);
    if (!walk.agrees) return false;
    problems.clear();
    if (cleanBefore && walk.changed && !recordmgr::CheckTable(name, problems)) return false;
  }
  if (s.OpenHandles() != 0) return false;

  PutFiles(s, in);
  if (!RebuildOnce(s, in)) return false;
  return s.OpenHandles() == 0 && !s.WroteOutside();
}

}  // namespace tablefuzz
