// Rebuild and restructure: a table is made anew from its data file. The old
// data file becomes the save file (SAV), every record the caller accepts is
// inserted into a new empty table, and every key is built again from the
// records by the caller's routine: the texts of all keys are taken as the
// records are copied (one pass over the data), and each key is written from
// its sorted pairs, page after page (sortedkeys.h), never entry by entry. A
// record that would duplicate a key without duplicates is dropped and
// written to the log (MSG), as inserting the keys in record order would.
//
// The save file is what makes a stopped run safe to repeat: while it exists
// it holds every old record, and a new run takes it as its source, but only
// when the side file DATA.RBD binds it to the table. The new table is marked
// as changing from its first byte until its keys are built and checked, so
// that no program, ours or the tracking program, takes a half-made table.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "recordmgr/internal.h"
#include "recordmgr/sortedkeys.h"
#include "recordmgr/tablecheck.h"

namespace recordmgr {
namespace dos = platform::dos;
namespace {

constexpr int32_t kMaxRecordLength = 65535;
constexpr int32_t kCopyUnit = 2048;
constexpr int32_t kCopyMax = 63488;

ProgressRoutine progressHook;
std::string keptDataFile;
// Asides of a data file: DATA.D01 to DATA.D99.
constexpr int kMaxAsides = 99;
// Room a rebuild leaves over its estimate (file system blocks, the log).
constexpr int64_t kRoomMargin = 64 * 1024;

struct RebuildNames {
  std::string table;  // "DATA;INDEX" for CreateTable and OpenTable
  std::string data;   // DATA.DAT
  std::string index;  // INDEX.IX
  std::string save;   // SAVE.SAV
  std::string log;    // DATA.MSG
  bool distinctSave = false;
};

RebuildNames SplitNames(std::string_view name) {
  std::string text(name);
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  std::vector<std::string> parts;
  size_t start = 0;
  while (parts.size() < 2) {
    size_t semi = text.find(';', start);
    if (semi == std::string::npos) break;
    parts.push_back(text.substr(start, semi - start));
    start = semi + 1;
  }
  parts.push_back(text.substr(start));
  std::string data = parts[0];
  std::string index = parts.size() > 1 ? parts[1] : data;
  std::string save = parts.size() > 2 ? parts[2] : data;
  if (parts.size() > 2) {
    size_t semi = save.find(';');
    if (semi != std::string::npos) save.resize(semi);
  }
  RebuildNames n;
  n.table = data + ";" + index;
  n.data = WithExtension(data, "DAT");
  n.index = WithExtension(index, "IX");
  n.save = WithExtension(save, "SAV");
  n.log = WithExtension(data, "MSG");
  n.distinctSave = parts.size() > 2 && !save.empty() && save != data;
  return n;
}

// The data file goes to the save name by copying: the rename could not
// reach it (another drive).
bool CopyToSave(const RebuildNames& n) {
  {
    StatusKeeper keep;
    DeleteFile(n.index);
  }
  int64_t room = std::min<int64_t>(FreeHeapBytes(), kCopyMax);
  room -= room % kCopyUnit;
  if (room < kCopyUnit) {
    Fail(kNoCopyMemory);
    return false;
  }
  std::vector<uint8_t> buffer(static_cast<size_t>(room));
  FileRef from;
  from.path = n.data;
  FileRef to;
  to.path = n.save;
  if (!OpenFile(from, dos::kAccessRead)) return false;
  if (!CreateFile(to)) {
    StatusKeeper keep;
    CloseFile(from);
    return false;
  }
  bool ok = true;
  int64_t at = 0;
  while (ok) {
    uint32_t got = 0;
    ok = ReadSome(from, at, buffer.data(), static_cast<uint32_t>(buffer.size()), got);
    if (!ok || got == 0) break;
    ok = WriteAt(to, at, buffer.data(), got);
    at += got;
  }
  {
    StatusKeeper keep;
    CloseFile(from);
  }
  if (!CloseFile(to)) ok = false;
  return ok && DeleteFile(n.data);
}


// Moves the data file to the first free aside name; nothing changes when
// it cannot.
bool KeepDataAside(const RebuildNames& n) {
  dos::Result last;
  last.error = dos::kErrAccessDenied;
  for (int i = 1; i <= kMaxAsides; ++i) {
    const std::string ext = {'D', static_cast<char>('0' + i / 10), static_cast<char>('0' + i % 10)};
    std::string aside = WithExtension(n.data, ext);
    if (dos::FileExists(aside)) continue;
    dos::Call c;
    c.function = dos::kFnRename;
    c.path = n.data;
    c.path2 = aside;
    dos::Result r = dos::DosCall(c);
    if (r.ok()) {
      keptDataFile = aside;
      return true;
    }
    // A name held by a link or a file that cannot be seen: the next one
    // (a directory that cannot be written fails every name the same way).
    last = r;
    if (r.error == dos::kErrAccessDenied && !dos::FileExists(aside) && dos::FileExists(n.data))
      continue;
    break;
  }
  CheckDosResult(dos::kFnRename, last);
  return false;
}

int64_t SizeOf(const std::string& path) {
  StatusKeeper keep;
  FileRef f;
  f.path = path;
  if (!OpenFile(f, dos::kAccessRead, true)) return -1;
  int64_t size = -1;
  if (!FileSize(f, size)) size = -1;
  CloseFile(f);
  return size;
}

class Log {
 public:
  explicit Log(std::string path) : path_(std::move(path)) {}
  ~Log() {
    if (handle_ != dos::kNoHandle) dos::Close(handle_);
  }
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  bool Duplicate(const std::string& key, uint16_t keyNr, const uint8_t* record, int32_t length) {
    if (handle_ == dos::kNoHandle) {
      dos::Result r = dos::CreateReplacingLink(path_);
      if (!r.ok()) return Failed(r.error);
      handle_ = static_cast<dos::Handle>(r.value);
    }
    std::string text = "Key " + key + "\r\nwith Number " + std::to_string(keyNr) +
                       " duplicate!\r\nDump follows\r\n";
    text.append(reinterpret_cast<const char*>(record), static_cast<size_t>(length));
    text += "\r\n";
    dos::Result r = dos::Write(handle_, text.data(), static_cast<uint32_t>(text.size()));
    if (!r.ok()) return Failed(r.error);
    if (r.value != static_cast<int64_t>(text.size())) return Failed(dos::kErrWriteProtect);
    return true;
  }
  bool Close() {
    if (handle_ == dos::kNoHandle) return true;
    dos::Result r = dos::Close(handle_);
    handle_ = dos::kNoHandle;
    return r.ok() || Failed(r.error);
  }

 private:
  bool Failed(uint16_t error) {
    Fail(static_cast<int16_t>(kLogWriteBase + error));
    return false;
  }
  std::string path_;
  dos::Handle handle_ = dos::kNoHandle;
};

// Calls the progress hook; a cleared rmOk stops the run.
bool Progress(uint16_t keyNr, int32_t position, int32_t accepted, const uint8_t* record,
              int32_t length) {
  if (!progressHook) return true;
  ResumeAfterFailure();
  progressHook(keyNr, position, accepted, record, static_cast<uint16_t>(length));
  if (!rmOk) {
    FailAs(kStoppedByProgress);
    return false;
  }
  return true;
}

// The key texts of every accepted record, gathered as the record is copied:
// one pass over the data for all keys, whose pairs are then sorted and
// written as a fresh index (sortedkeys.h).
class GatheredPairs {
 public:
  GatheredPairs(uint16_t keyCount, const BuildKeyRoutine& buildKey) : buildKey_(buildKey) {
    pairs_.resize(keyCount);
    accepted_.assign(keyCount, 0);
  }
  // Room for the pairs of about `records` records of table t, as far as
  // there is memory for it at once (the pairs grow on their own anyway).
  void Reserve(TableHandle t, int64_t records) {
    const auto n = static_cast<size_t>(std::clamp<int64_t>(records, 0, int64_t{1} << 24));
    try {
      for (size_t k = 0; k < pairs_.size(); ++k)
        pairs_[k].Reserve(n, n * (size_t{t->sections[k + 1].keyLength} + 1));
    } catch (const std::bad_alloc&) {
    }
  }
  // The pairs of one record just inserted as recNo, each key reported to
  // the progress routine.
  bool Add(TableHandle t, int32_t recNo, const uint8_t* record, int32_t length) {
    for (uint16_t k = 1; k <= pairs_.size(); ++k) {
      std::string key = buildKey_(record, k);
      if (key.size() > kMaxKeyLength) key.resize(kMaxKeyLength);
      if (AddEmptyKeys || !key.empty()) {
        if (key.size() > t->sections[k].keyLength) {
          Fail(kKeyTooLong);
          return false;
        }
        if (!pairs_[k - 1].Add(recNo, key)) {
          Fail(kNoRestructureMemory);
          return false;
        }
        ++accepted_[k - 1];
      }
      if (!Progress(k, recNo, accepted_[k - 1], record, length)) return false;
      ClearStatus();
    }
    return true;
  }
  std::vector<KeyPairs>& Pairs() { return pairs_; }

 private:
  const BuildKeyRoutine& buildKey_;
  std::vector<KeyPairs> pairs_;
  std::vector<int32_t> accepted_;
};

// Of the records whose text in key k (without duplicates) another record
// has already, the lowest is kept and the others are dropped: logged and
// erased, key by key in record order, as inserting the keys one by one in
// record order would drop them. A record dropped for an earlier key no
// longer counts.
bool DropDuplicates(TableHandle t, int k, const KeyPairs& pairs, std::vector<bool>& dropped,
                    int32_t recordLength, Log& log) {
  std::vector<std::pair<int32_t, size_t>> drops;  // record, pair
  for (size_t i = 0; i < pairs.Size();) {
    size_t end = i + 1;
    while (end < pairs.Size() && pairs.SameText(i, end)) ++end;
    bool kept = false;
    for (size_t j = i; j < end; ++j) {
      if (dropped[pairs.RecNo(j)]) continue;
      if (kept) drops.emplace_back(pairs.RecNo(j), j);
      kept = true;
    }
    i = end;
  }
  std::sort(drops.begin(), drops.end());
  std::vector<uint8_t> record(static_cast<size_t>(recordLength));
  for (const auto& [recNo, pair] : drops) {
    ReadRecord(t, recNo, record.data());
    if (!rmOk) return false;
    if (!log.Duplicate(std::string(pairs.Text(pair)), static_cast<uint16_t>(k), record.data(),
                       recordLength))
      return false;
    EraseRecord(t, recNo);
    if (!rmOk) return false;
    dropped[recNo] = true;
  }
  return true;
}

// Every key of the new table from the pairs gathered during the copy.
bool BuildTableKeys(TableHandle t, int32_t recordLength, GatheredPairs& gathered, Log& log) {
  std::vector<KeyPairs>& pairs = gathered.Pairs();
  std::vector<bool> dropped(static_cast<size_t>(t->sections[0].allocated) + 1, false);
  for (size_t k = 0; k < pairs.size(); ++k) {
    pairs[k].Sort();
    if (!t->sections[k + 1].duplicates &&
        !DropDuplicates(t, static_cast<int>(k + 1), pairs[k], dropped, recordLength, log))
      return false;
  }
  return WriteFreshIndex(*t, pairs, dropped);
}

}  // namespace

// The save file a run would take as its source must be a data file of the
// table's layout: a stray file left beside the table (a few bytes, another
// table's records, a planted link) would otherwise become the table. Its
// header names the record length, and its size is a whole number of
// records, or it ends in the part of a record that a failed append left
// behind a header that does not count it: a table that ran out of room
// looks so, and its rebuild must still be finished when run again.
bool SaveFileFits(const std::string& path, int32_t recordLength) {
  FileRef save;
  save.path = path;
  if (!OpenFile(save, dos::kAccessRead, true)) {
    // A link counts as no file here, and a link is never ours.
    FailAs(kSaveFileNotOfTable);
    return false;
  }
  int64_t size = 0;
  uint8_t bytes[DataHeader::kEncodedLength];
  bool fits = FileSize(save, size) && size >= recordLength && recordLength >= kMinRecordLength &&
              ReadAt(save, 0, bytes, sizeof bytes);
  {
    StatusKeeper keep;
    CloseFile(save);
  }
  if (fits) {
    DataHeader h;
    h.DecodeFrom(bytes);
    const int64_t records = size / recordLength - 1;
    fits = h.recordLength == recordLength &&
           (size % recordLength == 0 || (h.allocated >= 0 && h.allocated <= records));
  }
  ClearStatus();
  if (!fits) Fail(kSaveFileNotOfTable);
  return fits;
}

void SetProgressRoutine(ProgressRoutine progress) {
  progressHook = std::move(progress);
}

std::string KeptDataFile() {
  return keptDataFile;
}

int64_t RebuildRoomNeeded(int64_t sourceBytes, int32_t oldRecordLength, int32_t newRecordLength,
                          uint16_t keyCount, const KeyDefs& keyDefs) {
  if (oldRecordLength <= 0 || newRecordLength <= 0 || sourceBytes < 0) return 0;
  const int64_t records = std::max<int64_t>(sourceBytes / oldRecordLength - 1, 0);
  int64_t need = (records + 1) * newRecordLength;
  if (keyCount > 0) {
    int64_t frameSize = 0;
    for (uint16_t k = 0; k < keyCount && k < kMaxKeys; ++k)
      frameSize += 62 * int64_t{keyDefs[2 * k]} + 564;
    // Every page but the root holds at least 31 entries: at most n/31 leaves,
    // n/31^2 pages above them, and so on, plus one page per level.
    const int64_t pages = records / 30 + kMaxPathDepth + 1;
    need += (pages + 1) * frameSize;
  }
  return need + need / 100 + kRoomMargin;
}

int64_t RebuildSourceBytes(std::string_view name) {
  RebuildNames n = SplitNames(name);
  int64_t size = SizeOf(n.save);
  return size >= 0 ? size : SizeOf(n.data);
}

int64_t RebuildFreeBytes(std::string_view name) {
  dos::Result r = dos::DiskFree(SplitNames(name).data);
  return r.ok() ? r.value : -1;
}

namespace {

// ---- The binding of a save file to its table ------------------------------
//
// Before the data file moves to the save name, a side file beside it (DATA
// with the extension "RBD", an 8.3 name as every name of a table) records
// the data file, the save file and the size the save file will have. A save
// file so bound is this program's unfinished rebuild: the table is refused
// until the rebuild is run again, and only such a save file is taken as a
// rebuild's source. The side file goes last, once the new table is sound.

std::string FileNamePart(std::string_view path) {
  size_t sep = path.find_last_of("\\/:");
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

std::string DirectoryPart(std::string_view path) {
  size_t sep = path.find_last_of("\\/:");
  return sep == std::string_view::npos ? std::string() : std::string(path.substr(0, sep + 1));
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (dos::CountryUpper(static_cast<uint8_t>(a[i])) !=
        dos::CountryUpper(static_cast<uint8_t>(b[i])))
      return false;
  return true;
}

struct Binding {
  std::string data;  // the data file's name, without its directory
  std::string save;  // the save file, beside the side file when it has no directory
  int64_t bytes = -1;
};

std::string BindingText(const RebuildNames& n, int64_t bytes) {
  std::string save = n.save;
  if (SameName(DirectoryPart(n.save), DirectoryPart(n.data))) save = FileNamePart(n.save);
  return "rebuild\r\ndata=" + FileNamePart(n.data) + "\r\nsave=" + save +
         "\r\nbytes=" + std::to_string(bytes) + "\r\n";
}

bool ReadBinding(const std::string& markPath, Binding& b) {
  dos::Result r = dos::Open(markPath, dos::kAccessRead);
  if (!r.ok()) return false;
  auto h = static_cast<dos::Handle>(r.value);
  char text[512];
  dos::Result got = dos::Read(h, text, sizeof text);
  dos::Close(h);
  if (!got.ok()) return false;
  std::string_view all(text, static_cast<size_t>(got.value));
  if (all.substr(0, 9) != "rebuild\r\n") return false;
  auto field = [&](std::string_view key) -> std::string {
    size_t at = all.find("\r\n" + std::string(key) + "=");
    if (at == std::string_view::npos) return {};
    at += key.size() + 3;
    size_t end = all.find("\r\n", at);
    return end == std::string_view::npos ? std::string() : std::string(all.substr(at, end - at));
  };
  b.data = field("data");
  b.save = field("save");
  const std::string bytes = field("bytes");
  if (b.data.empty() || b.save.empty() || bytes.empty()) return false;
  b.bytes = std::strtoll(bytes.c_str(), nullptr, 10);
  if (b.save.find_first_of("\\/:") == std::string::npos) b.save = DirectoryPart(markPath) + b.save;
  return true;
}

bool WriteBinding(const RebuildNames& n, int64_t bytes) {
  const std::string text = BindingText(n, bytes);
  dos::Result r = dos::CreateReplacingLink(RebuildMarkPath(n.data));
  if (!r.ok()) {
    CheckDosResult(dos::kFnCreate, r);
    return false;
  }
  auto h = static_cast<dos::Handle>(r.value);
  dos::Result w = dos::Write(h, text.data(), static_cast<uint32_t>(text.size()));
  // On the disk before the data file moves: a stop right after the move
  // must find the binding.
  dos::Result c = w.ok() ? dos::Commit(h) : w;
  dos::Result closed = dos::Close(h);
  if (!w.ok() || w.value != static_cast<int64_t>(text.size()) || !c.ok() || !closed.ok()) {
    StatusKeeper keep;
    dos::Delete(RebuildMarkPath(n.data));
    if (!w.ok()) CheckDosResult(dos::kFnWrite, w);
    Fail(kShortWrite);
    return false;
  }
  return true;
}

}  // namespace

std::string RebuildMarkPath(std::string_view dataFile) {
  return WithExtension(dataFile, "RBD");
}

std::string BoundSaveFile(std::string_view name) {
  const std::string data = WithExtension(std::string(name.substr(0, name.find(';'))), "DAT");
  const std::string mark = RebuildMarkPath(data);
  if (!dos::FileExists(mark)) return {};
  Binding b;
  if (!ReadBinding(mark, b) || !SameName(b.data, FileNamePart(data))) return {};
  StatusKeeper keep;
  if (SizeOf(b.save) != b.bytes) return {};
  return b.save;
}

namespace {

// The steps of RestructureTable, in order; each false ends the call with
// the status it set.

bool RestructureArgumentsFit(int32_t newRecordLength, int32_t oldRecordLength) {
  if (!managerState.started) {
    Fail(kNotStarted);
    return false;
  }
  if (newRecordLength > kMaxRecordLength || oldRecordLength > kMaxRecordLength) {
    Fail(kRestructureRecordTooLong);
    return false;
  }
  return true;
}

// Room for the new table, before anything is touched.
bool RoomForRebuild(std::string_view name, int32_t oldRecordLength, int32_t newRecordLength,
                    uint16_t keyCount, const KeyDefs& keyDefs) {
  const int64_t source = RebuildSourceBytes(name);
  const int64_t free = RebuildFreeBytes(name);
  if (source >= 0 && free >= 0 &&
      free < RebuildRoomNeeded(source, oldRecordLength, newRecordLength, keyCount, keyDefs)) {
    Fail(kShortWrite);
    return false;
  }
  return true;
}

// The changing mark of a data file, read directly: 1 for the new table of
// a rebuild that stopped, -1 when it cannot be read.
int DataChangingMark(const std::string& path) {
  StatusKeeper keep;
  FileRef f;
  f.path = path;
  if (!OpenFile(f, dos::kAccessRead, true)) return -1;
  uint8_t bytes[DataHeader::kEncodedLength];
  const bool read = ReadAt(f, 0, bytes, sizeof bytes);
  CloseFile(f);
  return read ? bytes[DataHeader::kChangesOffset] : -1;
}

// A save file already there is the source of a run that stopped, but only
// when it is bound to this table and a data file of this layout. The data
// file beside it is that run's new table, still marked as changing, and is
// replaced; any other is kept aside, never replaced.
bool ResumeFromSave(const RebuildNames& n, int32_t oldRecordLength) {
  if (dos::IsLink(n.save)) {
    Fail(kSaveFileNotOfTable);
    return false;
  }
  if (!SaveFileFits(n.save, oldRecordLength)) return false;
  if (!SameName(BoundSaveFile(n.table), n.save)) {
    Fail(kSaveFileUnbound);
    return false;
  }
  if (!dos::FileExists(n.data)) return true;
  if (DataChangingMark(n.data) == 1 && !dos::IsLink(n.data)) return true;  // CreateTable erases it
  return KeepDataAside(n);
}

// The data goes to the save file, bound to the table first.
bool MoveDataToSave(const RebuildNames& n) {
  const int64_t bytes = SizeOf(n.data);
  if (bytes < 0 || !dos::FileExists(n.data)) {
    Fail(kNoDataOrSaveFile);
    return false;
  }
  if (dos::IsLink(n.data)) {
    Fail(kFileIsLink);
    return false;
  }
  if (!WriteBinding(n, bytes)) return false;
  dos::Call c;
  c.function = dos::kFnRename;
  c.path = n.data;
  c.path2 = n.save;
  dos::Result renamed = dos::DosCall(c);
  if (renamed.ok()) return true;
  if (!n.distinctSave) {
    // Why the data file could not move (held by another program, no
    // permission, a link at the save name) is what the caller reports.
    StatusKeeper keep;
    dos::Delete(RebuildMarkPath(n.data));
    CheckDosResult(c.function, renamed);
    return false;
  }
  ClearStatus();
  return CopyToSave(n);
}

bool TakeSource(const RebuildNames& n, int32_t oldRecordLength) {
  const bool saveThere = dos::FileExists(n.save) || SizeOf(n.save) >= 0 || dos::IsLink(n.save);
  const bool ok = saveThere ? ResumeFromSave(n, oldRecordLength) : MoveDataToSave(n);
  if (ok) ClearStatus();
  return ok;
}

// The new table is marked as changing from its first byte to the end of the
// run: every program refuses it until every key is built and checked.
bool OpenNewTable(const RebuildNames& n, int32_t recordLength, uint16_t keyCount,
                  const KeyDefs& keyDefs, TableHandle& t) {
  CreateMarkedTable(n.table, recordLength, keyCount, keyDefs);
  if (!rmOk) return false;
  OpenTableForRebuild(t, n.table);
  if (!rmOk) return false;
  t->needsRebuild = true;
  return true;
}

// Every record of the save file that Convert accepts. A file too short for
// even its header holds no record: the new table stays empty.
bool CopyRecords(FileRef& save, TableHandle t, int32_t oldRecordLength, int32_t newRecordLength,
                 const ConvertRoutine& convert, GatheredPairs& gathered) {
  std::vector<uint8_t> oldRecord(static_cast<size_t>(std::max(oldRecordLength, 1)));
  std::vector<uint8_t> newRecord(static_cast<size_t>(std::max(newRecordLength, 1)));
  if (!OpenFile(save, dos::kAccessReadWrite)) return false;
  bool holdsRecords = ReadAt(save, 0, oldRecord.data(), static_cast<uint32_t>(oldRecordLength));
  if (!holdsRecords && rmError != kShortRead) return false;
  ClearStatus();
  int32_t count = 0;
  int32_t accepted = 0;
  FileInPieces saved(save);
  for (int64_t at = oldRecordLength; holdsRecords; at += oldRecordLength) {
    if (!saved.ReadAt(at, oldRecord.data(), static_cast<uint32_t>(oldRecordLength))) {
      if (rmError == kShortRead) break;
      return false;
    }
    ++count;
    std::fill(newRecord.begin(), newRecord.end(), 0);
    if (convert(oldRecord.data(), newRecord.data(), static_cast<uint16_t>(oldRecordLength))) {
      int32_t recNo = 0;
      InsertRecord(t, recNo, newRecord.data());
      if (!rmOk) return false;
      ++accepted;
      if (!Progress(0, count, accepted, newRecord.data(), newRecordLength)) return false;
      ClearStatus();
      if (!gathered.Add(t, recNo, newRecord.data(), newRecordLength)) return false;
      continue;
    }
    if (!Progress(0, count, accepted, newRecord.data(), newRecordLength)) return false;
    ClearStatus();
  }
  ClearStatus();
  FlushTable(t);
  return rmOk && CloseFile(save);
}

// The closed new table's structure, read back from its files, before the
// mark comes off: a rebuild never hands on a table it did not check.
bool NewTableIsSound(const RebuildNames& n) {
  std::vector<std::string> problems;
  if (CheckRebuiltTable(n.table, problems)) return true;
  Fail(kTableDamaged);
  return false;
}

// The data lives only in the new table from here on: the save file goes,
// then the mark, then the binding. A stop between any two leaves a table
// that is refused until it is rebuilt from the complete data file.
bool FinishRebuild(const RebuildNames& n) {
  if (!DeleteFile(n.save)) return false;
  FileRef data;
  data.path = n.data;
  if (!OpenFile(data, dos::kAccessReadWrite)) return false;
  const uint8_t zero = 0;
  bool ok = WriteAt(data, DataHeader::kChangesOffset, &zero, 1) && FlushFile(data, false);
  ok = CloseFile(data) && ok;
  if (!ok) return false;
  StatusKeeper keep;
  dos::Delete(RebuildMarkPath(n.data));
  return true;
}

// The owner, group and mode of the files a rebuild replaces, taken before
// and given back after: a rebuild by another account (or by the superuser)
// must not lock the practice out of its own tables.
struct KeptOwnership {
  bool known = false;
  dos::Ownership data;
  void Take(const RebuildNames& n) {
    known = dos::GetOwnership(dos::FileExists(n.save) ? n.save : n.data, data).ok();
  }
  void GiveBack(const RebuildNames& n) const {
    if (!known) return;
    for (const std::string& path : {n.data, n.index, n.log, WithExtension(n.data, "DIA")})
      if (dos::FileExists(path) && !dos::IsLink(path)) dos::RestoreOwnership(path, data);
  }
};

}  // namespace

void RestructureTable(std::string_view name, int32_t newRecordLength, uint16_t keyCount,
                      const KeyDefs& keyDefs, int32_t oldRecordLength,
                      const BuildKeyRoutine& buildKey, const ConvertRoutine& convert) {
  ClearStatus();
  if (!RestructureArgumentsFit(newRecordLength, oldRecordLength)) return;
  const RebuildNames n = SplitNames(name);
  keptDataFile.clear();
  // A link is never replaced, nor written through.
  if (!LinkedTableFile(n.table).empty()) {
    Fail(kFileIsLink);
    return;
  }
  if (!RoomForRebuild(name, oldRecordLength, newRecordLength, keyCount, keyDefs)) return;
  KeptOwnership owners;
  owners.Take(n);
  if (!TakeSource(n, oldRecordLength)) return;

  TableHandle t = nullptr;
  if (!OpenNewTable(n, newRecordLength, keyCount, keyDefs, t)) return;
  FileRef save;
  save.path = n.save;
  Log log(n.log);
  bool ok = false;
  try {
    GatheredPairs gathered(keyCount, buildKey);
    if (oldRecordLength > 0) gathered.Reserve(t, SizeOf(n.save) / oldRecordLength - 1);
    ok = CopyRecords(save, t, oldRecordLength, newRecordLength, convert, gathered) &&
         BuildTableKeys(t, newRecordLength, gathered, log) && log.Close();
  } catch (const std::bad_alloc&) {
    // The pairs of a table too large for the memory there is: the run
    // stops as any failed run, its source kept.
    Fail(kNoRestructureMemory);
  }
  {
    StatusKeeper keep;
    if (save.IsOpen()) CloseFile(save);
    log.Close();
  }
  if (!ok) {
    StatusKeeper keep;
    CloseTable(t);
    LetGoTable(t);
    owners.GiveBack(n);
    return;
  }
  CloseTable(t);
  if (!rmOk) {
    // A close that could not write keeps the table open: its files are
    // let go, so that the next run in this process can take them.
    StatusKeeper keep;
    LetGoTable(t);
  }
  if (rmOk && NewTableIsSound(n)) FinishRebuild(n);
  StatusKeeper keep;
  owners.GiveBack(n);
}

void RebuildTable(std::string_view name, int32_t recordLength, uint16_t keyCount,
                  const KeyDefs& keyDefs, const BuildKeyRoutine& buildKey) {
  RestructureTable(name, recordLength, keyCount, keyDefs, recordLength, buildKey,
                   [recordLength](const uint8_t* oldRecord, uint8_t* newRecord, uint16_t) {
                     if (LoadInt32(oldRecord) != 0) return false;
                     std::memcpy(newRecord, oldRecord, static_cast<size_t>(recordLength));
                     return true;
                   });
}

}  // namespace recordmgr
