// Checking and rebuilding the patient tables of a data directory.
#include "patientdb/integrity.h"

#include <algorithm>
#include <cstdio>

#include "patientdb/keys.h"
#include "platform/dos/dos.h"
#include "recordmgr/tablecheck.h"

namespace patientdb {

namespace {

// Lines about key entries beyond this many per key are summed up.
constexpr int kMaxEntryLines = 20;

std::string Hex(std::string_view text) {
  std::string out;
  char two[3];
  for (unsigned char c : text) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

std::string TableName(std::string_view dataDir, const PatientTableType& type) {
  return std::string(dataDir) + std::string(type.name);
}

// The table's record length and keys against the layout; false when they
// differ so much that its records cannot be checked.
bool LayoutMatches(const recordmgr::TableSummary& summary, const TableLayout& layout,
                   std::vector<std::string>& problems) {
  if (summary.header.recordLength != layout.recordLength) {
    problems.push_back("record length " + std::to_string(summary.header.recordLength) +
                       ", the layout has " + std::to_string(layout.recordLength));
    return false;
  }
  if (summary.keyCount != layout.KeyCount() ||
      summary.keys.size() != static_cast<size_t>(layout.KeyCount())) {
    problems.push_back(std::to_string(summary.keyCount) + " keys, the layout has " +
                       std::to_string(layout.KeyCount()));
    return false;
  }
  for (int k = 1; k <= layout.KeyCount(); ++k) {
    const recordmgr::KeySummary& key = summary.keys[k - 1];
    const recordmgr::KeyDef& wanted = layout.keys[k - 1];
    if (key.keyLength != wanted.length || key.duplicates != wanted.duplicates)
      problems.push_back("key " + std::to_string(k) + ": length " + std::to_string(key.keyLength) +
                         (key.duplicates ? " with" : " without") + " duplicates, the layout has " +
                         std::to_string(wanted.length) +
                         (wanted.duplicates ? " with" : " without") + " duplicates");
  }
  return true;
}

// (record, text) pairs of a key, sorted: vectors, not multisets, as a node
// per entry cost more than the rest of the check for a large table.
using KeyEntries = std::vector<std::pair<int32_t, std::string>>;

// What every key (1-based) should hold, from one pass over the records not
// on the free chain that read whole, and per key the records it has no
// text for. Only the texts are kept, not the records: the visits of a large
// practice are hundreds of megabytes.
struct ExpectedKeys {
  std::vector<KeyEntries> entries;
  std::vector<std::vector<std::string>> problems;
};

ExpectedKeys ReadExpectedEntries(recordmgr::TableReader& reader, FileBlock& block, int keyCount,
                                 std::vector<std::string>& problems) {
  ExpectedKeys expected;
  expected.entries.resize(static_cast<size_t>(keyCount) + 1);
  expected.problems.resize(static_cast<size_t>(keyCount) + 1);
  RecordImage image;
  std::string key;
  for (int32_t recNo = 1; recNo <= reader.summary().LastRecord(); ++recNo) {
    if (!reader.IsLive(recNo)) continue;
    if (!reader.ReadRecord(recNo, image)) {
      problems.push_back("record " + std::to_string(recNo) + " cannot be read");
      continue;
    }
    if (LoadInt32(image.data()) != 0) {
      problems.push_back("record " + std::to_string(recNo) +
                         " is not on the free chain, but its first 4 bytes are not 0");
      continue;
    }
    if (!RecordChecksumMatches(image)) {
      char line[96];
      std::snprintf(line, sizeof line, "record %d: checksum %04X stored, %04X computed", recNo,
                    LoadUint16(image.data() + image.size() - 2), RecordChecksum(image));
      problems.push_back(line);
    }
    for (int k = 1; k <= keyCount; ++k) {
      if (!block.BuildKey(image, k, key)) {
        expected.problems[static_cast<size_t>(k)].push_back(
            "key " + std::to_string(k) + ": no key text for record " + std::to_string(recNo));
        continue;
      }
      expected.entries[static_cast<size_t>(k)].emplace_back(
          recNo, key.substr(0, std::min<size_t>(key.size(), recordmgr::kMaxKeyLength)));
    }
  }
  return expected;
}

// Into (record, text) order. The entries of a key come in key order, about
// one per record: put by record number into their places, with only the few
// of one record sorted by text, instead of a sort of all that moves every
// text about log n times.
void SortByRecord(KeyEntries& entries) {
  if (entries.empty()) return;
  const auto [low, high] =
      std::minmax_element(entries.begin(), entries.end(),
                          [](const auto& a, const auto& b) { return a.first < b.first; });
  const int64_t first = low->first;
  const int64_t span = int64_t{high->first} - first + 1;
  if (span > 4 * static_cast<int64_t>(entries.size()) + 1024) {
    std::sort(entries.begin(), entries.end());
    return;
  }
  std::vector<uint32_t> starts(static_cast<size_t>(span) + 1, 0);
  for (const auto& entry : entries) ++starts[static_cast<size_t>(entry.first - first) + 1];
  for (size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
  KeyEntries sorted(entries.size());
  std::vector<uint32_t> next(starts.begin(), starts.end() - 1);
  for (auto& entry : entries)
    sorted[next[static_cast<size_t>(entry.first - first)]++] = std::move(entry);
  for (size_t i = 0; i + 1 < starts.size(); ++i)
    if (starts[i + 1] - starts[i] > 1)
      std::sort(sorted.begin() + starts[i], sorted.begin() + starts[i + 1]);
  entries = std::move(sorted);
}

// Names the entries missing from key `k` and those it holds in excess, the
// first few of them.
void ReportKeyDifferences(int k, const KeyEntries& expected, const KeyEntries& found,
                          std::vector<std::string>& problems) {
  std::vector<std::pair<int32_t, std::string>> missing, extra;
  std::set_difference(expected.begin(), expected.end(), found.begin(), found.end(),
                      std::back_inserter(missing));
  std::set_difference(found.begin(), found.end(), expected.begin(), expected.end(),
                      std::back_inserter(extra));
  int lines = 0;
  const std::string prefix = "key " + std::to_string(k) + ": ";
  for (const auto& [recNo, text] : missing)
    if (++lines <= kMaxEntryLines)
      problems.push_back(prefix + "record " + std::to_string(recNo) + " has no entry " + Hex(text));
  for (const auto& [recNo, text] : extra)
    if (++lines <= kMaxEntryLines)
      problems.push_back(prefix + "entry " + Hex(text) + " for record " + std::to_string(recNo) +
                         " is not what its record gives");
  if (lines > kMaxEntryLines)
    problems.push_back(prefix + std::to_string(lines - kMaxEntryLines) + " more wrong entries");
}

}  // namespace

std::vector<std::string> CheckPatientTable(std::string_view dataDir, const PatientTableType& type) {
  std::vector<std::string> problems;
  recordmgr::TableReader reader;
  reader.KeepEntries();
  if (reader.Open(TableName(dataDir, type), problems))
    CheckOpenedPatientTable(reader, type, problems);
  return problems;
}

void CheckOpenedPatientTable(recordmgr::TableReader& reader, const PatientTableType& type,
                             std::vector<std::string>& problems) {
  const TableLayout& layout = type.layout();
  if (!LayoutMatches(reader.summary(), layout, problems)) return;

  const std::unique_ptr<FileBlock> block = type.make();
  ExpectedKeys expected = ReadExpectedEntries(reader, *block, layout.KeyCount(), problems);
  for (int k = 1; k <= layout.KeyCount(); ++k) {
    for (std::string& line : expected.problems[static_cast<size_t>(k)])
      problems.push_back(std::move(line));
    KeyEntries& wanted = expected.entries[static_cast<size_t>(k)];
    // The walk of Open found them and named its structure problems already.
    std::vector<recordmgr::KeyEntry> entries = reader.TakeKeptEntries(k);
    KeyEntries found;
    found.reserve(entries.size());
    for (recordmgr::KeyEntry& entry : entries)
      found.emplace_back(entry.recNo, std::move(entry.text));
    // What the records give comes in record order already, one entry each.
    SortByRecord(found);
    ReportKeyDifferences(k, wanted, found, problems);
    wanted = {};
  }
}

std::vector<std::string> CheckPatientDirectory(std::string_view dataDir) {
  std::vector<std::string> problems;
  for (const PatientTableType& type : PatientTableTypes())
    for (const std::string& line : CheckPatientTable(dataDir, type))
      problems.push_back(std::string(type.name) + ": " + line);
  return problems;
}

std::vector<std::string> DamagedPatientTables(std::string_view dataDir) {
  namespace dos = platform::dos;
  std::vector<std::string> damaged;
  for (const PatientTableType& type : PatientTableTypes()) {
    const std::string name = TableName(dataDir, type);
    const std::string data = DataFileName(name);
    const bool saveLeft = dos::FileExists(recordmgr::WithSaveExtension(data));
    if (!saveLeft) {
      if (!dos::FileExists(data)) continue;
      dos::Result r = dos::Open(data, dos::kAccessRead);
      if (!r.ok() && recordmgr::IsInUseError(r.error)) continue;
      if (r.ok()) dos::Close(static_cast<dos::Handle>(r.value));
      if (CheckPatientTable(dataDir, type).empty()) continue;
    }
    damaged.emplace_back(type.name);
  }
  return damaged;
}

void RebuildPatientTable(std::string_view dataDir, const PatientTableType& type) {
  const std::unique_ptr<FileBlock> block = type.make();
  block->Rebuild(TableName(dataDir, type), type.layout());
}

}  // namespace patientdb
