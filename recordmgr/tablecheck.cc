// Direct reading of a table's files for the integrity check, the header
// figures, the dumps and the compacted copy.
#include "recordmgr/tablecheck.h"

#include <algorithm>
#include <cstdio>

#include "recordmgr/internal.h"
#include "recordmgr/recordmgr.h"

namespace recordmgr {
namespace dos = platform::dos;
namespace {

constexpr size_t kProblemLimit = 200;
// A record buffer larger than this is not allocated on the word of a header.
constexpr int32_t kRecordLengthLimit = 1 << 24;

void Report(std::vector<std::string>& problems, std::string line) {
  if (problems.size() < kProblemLimit) {
    problems.push_back(std::move(line));
  } else if (problems.size() == kProblemLimit) {
    problems.push_back("further problems not listed");
  }
}

std::string Format(const char* fmt, auto... args) {
  char buf[512];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

dos::Handle OpenForReading(const std::string& path, int64_t& size, uint16_t* error = nullptr) {
  size = -1;
  dos::Result r = dos::Open(path, dos::kAccessRead | dos::kShareCompat);
  if (error) *error = r.error;
  if (!r.ok()) return dos::kNoHandle;
  auto h = static_cast<dos::Handle>(r.value);
  dos::Result end = dos::Seek(h, 0, dos::kSeekEnd);
  if (end.ok()) size = end.value;
  return h;
}

// The key comparison of the engine, on two (text, record) pairs.
int ComparePairs(std::string_view x, int32_t r, std::string_view y, int32_t q, bool dups) {
  size_t n = std::min(x.size(), y.size());
  int c = std::memcmp(x.data(), y.data(), n);
  if (c != 0) return c < 0 ? -1 : 1;
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  if (!dups) return 0;
  auto d = static_cast<int32_t>(static_cast<uint32_t>(r) - static_cast<uint32_t>(q));
  return (d > 0) - (d < 0);
}

}  // namespace

bool IsInUseError(uint16_t dosError) {
  return dosError == dos::kErrSharingViolation || dosError == dos::kErrLockViolation;
}

std::string WithSaveExtension(std::string_view dataFile) {
  return WithExtension(dataFile, "SAV");
}

std::string OpenFailureText(uint16_t dosError) {
  switch (dosError) {
    case dos::kErrFileNotFound:
    case dos::kErrPathNotFound:
      return "does not exist";
    case dos::kErrAccessDenied:
    case dos::kErrWriteProtect:
      return "cannot be read or written (permissions)";
    case dos::kErrSharingViolation:
    case dos::kErrLockViolation:
      return "is in use by another program or station";
    default:
      return "cannot be opened (" + std::string(dos::DosErrorText(dosError)) + ")";
  }
}

std::string HexOf(const uint8_t* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

std::string PrintableKey(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    // Control bytes and the upper half (C1 controls to a terminal) are shown
    // as hex, so a text can never steer the terminal that shows it.
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
      out += Format("\\x%02X", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

struct TableReader::Walk {
  int k = 0;
  KeySummary* key = nullptr;
  int32_t pageLimit = 0;  // highest page number that can be read
  std::vector<bool> seen;
  std::vector<KeyEntry>* entries = nullptr;
  std::vector<std::string>* problems = nullptr;
  std::vector<std::vector<uint8_t>> levels;
  int leafDepth = 0;
  int32_t pages = 0;
  int64_t count = 0;
  bool havePrevious = false;
  std::string previous;
  int32_t previousRecNo = 0;
  bool orderReported = false;
};

TableReader::~TableReader() {
  if (data_ != dos::kNoHandle) dos::Close(data_);
  if (index_ != dos::kNoHandle) dos::Close(index_);
}

bool TableReader::ReadBytes(dos::Handle h, int64_t offset, void* buffer, uint32_t count) {
  dos::Result r = dos::ReadAt(h, offset, buffer, count);
  return r.ok() && r.value == count;
}

bool TableReader::IsLive(int32_t recNo) const {
  if (recNo < 1 || recNo > summary_.LastRecord()) return false;
  return static_cast<size_t>(recNo) >= freeRecord_.size() || !freeRecord_[recNo];
}

bool TableReader::ReadRecord(int32_t recNo, std::vector<uint8_t>& out) {
  int32_t length = summary_.header.recordLength;
  if (length < kMinRecordLength || length > kRecordLengthLimit) return false;
  out.resize(static_cast<size_t>(length));
  const int64_t offset = static_cast<int64_t>(recNo) * length;
  const auto held = [&] {
    return offset >= recordPieceStart_ &&
           offset + length <= recordPieceStart_ + static_cast<int64_t>(recordPiece_.size());
  };
  if (!held()) {
    recordPiece_.resize(std::max<size_t>(65024, static_cast<size_t>(length)));
    const dos::Result r =
        dos::ReadAt(data_, offset, recordPiece_.data(), static_cast<uint32_t>(recordPiece_.size()));
    recordPiece_.resize(r.ok() ? static_cast<size_t>(r.value) : 0);
    recordPieceStart_ = offset;
    if (!held()) return false;
  }
  std::memcpy(out.data(), recordPiece_.data() + (offset - recordPieceStart_),
              static_cast<size_t>(length));
  return true;
}

bool TableReader::Open(std::string_view name, std::vector<std::string>& problems) {
  TableNames names = DeriveTableNames(name);
  if (!OpenDataFile(names, problems)) return false;
  opened_ = true;
  if (CheckDataHeader(problems)) {
    CountRecordsInFile(problems);
    ReadFreeRecordChain(problems);
  }
  if (summary_.keyCount == 0) return true;
  if (!ReadKeyHeaders(names, problems)) return true;
  if (keepEntries_) keptEntries_.resize(static_cast<size_t>(summary_.keyCount) + 1);
  std::vector<KeyEntry> entries;
  for (int k = 1; k <= summary_.keyCount; ++k) {
    ReadKey(k, entries, problems);
    if (keepEntries_) keptEntries_[static_cast<size_t>(k)] = std::move(entries);
  }
  return true;
}

std::vector<KeyEntry> TableReader::TakeKeptEntries(int k) {
  if (k < 1 || static_cast<size_t>(k) >= keptEntries_.size()) return {};
  return std::move(keptEntries_[static_cast<size_t>(k)]);
}

bool TableReader::OpenHeaderOnly(std::string_view name, std::vector<std::string>& problems) {
  return OpenDataFile(DeriveTableNames(name), problems);
}

bool TableReader::OpenDataFile(const TableNames& names, std::vector<std::string>& problems) {
  TableSummary& s = summary_;
  s.dataPath = dos::HostPath(names.data);
  s.indexPath = dos::HostPath(names.index);
  s.dialogPath = dos::HostPath(names.dialog);
  int64_t dialogSize;
  dos::Handle dialog = OpenForReading(s.dialogPath, dialogSize);
  if (dialog != dos::kNoHandle) dos::Close(dialog);
  s.dialogSize = dialogSize;

  data_ = OpenForReading(s.dataPath, s.dataSize, &s.dataOpenError);
  if (data_ == dos::kNoHandle) {
    Report(problems, "data file " + names.data + " " + OpenFailureText(s.dataOpenError));
    return false;
  }
  uint8_t hb[DataHeader::kEncodedLength];
  if (!ReadBytes(data_, 0, hb, sizeof hb)) {
    Report(problems, "data file is shorter than its 21-byte header");
    return false;
  }
  s.header.DecodeFrom(hb);
  s.keyCount = s.header.keyCount & 0xFF;
  return true;
}

bool TableReader::CheckDataHeader(std::vector<std::string>& problems) {
  TableSummary& s = summary_;
  const DataHeader& h = s.header;
  bool dataUsable = true;
  if (h.recordLength < kMinRecordLength || h.recordLength > kRecordLengthLimit) {
    Report(problems, Format("data header: record length %d is impossible", h.recordLength));
    dataUsable = false;
  }
  if (s.keyCount > kMaxKeys) {
    Report(problems, Format("data header: %d keys named, at most 10 possible", s.keyCount));
    s.keyCount = 0;
  }
  if (h.changes != 0 && !changingExpected_)
    Report(problems,
           "data header: changes in progress (byte 20 is 1): the table was not "
           "closed properly and needs a rebuild");
  if (h.allocated < 0) {
    Report(problems, Format("data header: allocated count %d is negative", h.allocated));
    dataUsable = false;
  }
  if (h.freeCount < 0 || h.freeCount > h.allocated)
    Report(problems, Format("data header: free count %d outside 0..%d", h.freeCount, h.allocated));
  return dataUsable;
}

void TableReader::CountRecordsInFile(std::vector<std::string>& problems) {
  TableSummary& s = summary_;
  const DataHeader& h = s.header;
  int64_t slots = s.dataSize / h.recordLength - 1;
  // A partial slot after the last record (a failed append) is harmless: the
  // next record is written over it.
  if (slots < h.allocated)
    Report(problems, Format("data header names %d records but the file holds %lld", h.allocated,
                            static_cast<long long>(std::max<int64_t>(slots, 0))));
  s.recordsInFile = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(slots, 0), INT32_MAX));
}

void TableReader::ReadFreeRecordChain(std::vector<std::string>& problems) {
  TableSummary& s = summary_;
  const DataHeader& h = s.header;
  const int32_t limit = s.LastRecord();
  freeRecord_.assign(static_cast<size_t>(limit) + 1, false);
  int32_t n = h.freeHead;
  while (n != -1) {
    if (n < 1 || n > h.allocated) {
      Report(problems, Format("free record chain: record %d outside 1..%d", n, h.allocated));
      break;
    }
    if (n > limit) {
      Report(problems, Format("free record chain: record %d lies beyond the end of the file", n));
      break;
    }
    if (freeRecord_[n]) {
      Report(problems, Format("free record chain loops at record %d", n));
      break;
    }
    freeRecord_[n] = true;
    s.freeChain.push_back(n);
    uint8_t link[4];
    if (!ReadBytes(data_, static_cast<int64_t>(n) * h.recordLength, link, 4)) {
      Report(problems, Format("free record chain: record %d cannot be read", n));
      break;
    }
    n = LoadInt32(link);
  }
  if (static_cast<int64_t>(s.freeChain.size()) != h.freeCount)
    Report(problems, Format("free count is %d but the free record chain holds %zu records",
                            h.freeCount, s.freeChain.size()));
}

bool TableReader::ReadKeyHeaders(const TableNames& names, std::vector<std::string>& problems) {
  TableSummary& s = summary_;
  index_ = OpenForReading(s.indexPath, s.indexSize);
  if (index_ == dos::kNoHandle) {
    Report(problems, "index file " + names.index + " cannot be opened");
    return false;
  }
  int32_t base = 0;
  for (int k = 1; k <= s.keyCount; ++k) {
    KeySummary ks;
    ks.baseOffset = base;
    uint8_t kb[KeyHeader::kEncodedLength];
    if (!ReadBytes(index_, base, kb, sizeof kb)) {
      Report(problems, Format("key %d: header cannot be read", k));
      s.keys.clear();
      return false;
    }
    ks.header.DecodeFrom(kb);
    ks.keyLength = KeyLengthForPageSize(ks.header.pageSize);
    ks.duplicates = ks.header.duplicates != 0;
    if (ks.keyLength < 1 || ks.keyLength > kMaxKeyLength) {
      Report(problems, Format("key %d: page size %d is impossible", k, ks.header.pageSize));
      s.keys.clear();  // the places of the later keys are unknown
      return false;
    }
    const KeyHeader& kh = ks.header;
    if (kh.allocated < 0)
      Report(problems, Format("key %d: allocated page count %d is negative", k, kh.allocated));
    if (kh.root < 0 || kh.root > kh.allocated)
      Report(problems, Format("key %d: root page %d outside 0..%d", k, kh.root, kh.allocated));
    if (kh.entryCount < 0)
      Report(problems, Format("key %d: entry count %d is negative", k, kh.entryCount));
    s.frameCount = std::max(s.frameCount, kh.allocated);
    base += kh.pageSize;
    s.keys.push_back(ks);
  }
  s.frameSize = base;
  const int64_t needed = (int64_t{s.frameCount} + 1) * s.frameSize;
  if (s.indexSize < needed)
    Report(problems, Format("index file holds %lld bytes, the headers need %lld",
                            static_cast<long long>(s.indexSize), static_cast<long long>(needed)));
  return true;
}

namespace {

// The structure of one page as read: its item count, text lengths and
// children all of one kind. False (with a problem line) when it cannot be
// walked further.
bool PageIsWalkable(const PageView& v, const KeySummary& ks, int k, int32_t page, int level,
                    std::vector<std::string>& problems) {
  const int count = v.Count();
  if (count < 1 || count > kMaxItems) {
    Report(problems, Format("key %d: page %d holds %d items", k, page, count));
    return false;
  }
  if (level > 1 && count < kPageOrder)
    Report(problems,
           Format("key %d: page %d holds %d items, a page other than the root needs 31..62", k,
                  page, count));
  const bool leaf = v.Leftmost() == 0;
  for (int i = 0; i <= count; ++i) {
    if (i > 0 && v.TextLength(i) > ks.keyLength) {
      Report(problems,
             Format("key %d: page %d item %d has a text of %d bytes, the key length is %d", k, page,
                    i, v.TextLength(i), ks.keyLength));
      return false;
    }
    if ((v.ChildAfter(i) == 0) != leaf) {
      Report(problems, Format("key %d: page %d mixes leaf and inner items", k, page));
      return false;
    }
  }
  return true;
}

}  // namespace

// A page number the walk may read: within the key's pages and the file,
// deep enough only as far as a path can go, and never met before (a page
// met twice is a loop or a page shared by two parents).
bool TableReader::MayVisit(Walk& w, int32_t page, int level) {
  const KeySummary& ks = *w.key;
  auto& problems = *w.problems;
  if (level > kMaxPathDepth) {
    Report(problems,
           Format("key %d: page %d lies deeper than %d levels", w.k, page, kMaxPathDepth));
    return false;
  }
  if (page < 1 || page > ks.header.allocated) {
    Report(problems, Format("key %d: page %d outside 1..%d", w.k, page, ks.header.allocated));
    return false;
  }
  if (page > w.pageLimit) {
    Report(problems, Format("key %d: page %d lies beyond the end of the index file", w.k, page));
    return false;
  }
  if (w.seen[page]) {
    Report(problems, Format("key %d: page %d is reached twice", w.k, page));
    return false;
  }
  w.seen[page] = true;
  ++w.pages;
  return true;
}

// One entry in tree order: in order after the one before, naming a live
// record.
void TableReader::TakeEntry(Walk& w, std::string_view text, int32_t recNo, int32_t page) {
  auto& problems = *w.problems;
  if (w.havePrevious && !w.orderReported &&
      ComparePairs(w.previous, w.previousRecNo, text, recNo, w.key->duplicates) >= 0) {
    Report(problems, Format("key %d: entry \"%s\" (record %d) on page %d is out of order", w.k,
                            PrintableKey(text).c_str(), recNo, page));
    w.orderReported = true;
  }
  if (!IsLive(recNo))
    Report(problems, Format("key %d: entry \"%s\" points to record %d, which is not live", w.k,
                            PrintableKey(text).c_str(), recNo));
  w.havePrevious = true;
  w.previous.assign(text);
  w.previousRecNo = recNo;
  ++w.count;
  if (w.entries) w.entries->push_back({recNo, std::string(text)});
}

void TableReader::WalkPage(Walk& w, int32_t page, int level) {
  KeySummary& ks = *w.key;
  auto& problems = *w.problems;
  if (!MayVisit(w, page, level)) return;
  std::vector<uint8_t>& buf = w.levels[level];
  int64_t offset = IndexPageOffset(page, summary_.frameSize, ks.baseOffset);
  if (!ReadBytes(index_, offset, buf.data(), static_cast<uint32_t>(ks.header.pageSize))) {
    Report(problems, Format("key %d: page %d cannot be read", w.k, page));
    return;
  }
  PageView v(buf.data(), ks.keyLength);
  if (!PageIsWalkable(v, ks, w.k, page, level, problems)) return;
  const int count = v.Count();
  const bool leaf = v.Leftmost() == 0;
  if (leaf) {
    if (w.leafDepth == 0) {
      w.leafDepth = level;
    } else if (w.leafDepth != level) {
      Report(problems, Format("key %d: leaf page %d at depth %d, other leaves at depth %d", w.k,
                              page, level, w.leafDepth));
    }
  }
  for (int i = 0; i <= count; ++i) {
    // The child's walk uses other buffers; this page's bytes stay intact.
    if (!leaf) WalkPage(w, v.ChildAfter(i), level + 1);
    if (i == count) break;
    TakeEntry(w, v.TextView(i + 1), v.RecNo(i + 1), page);
  }
}

bool TableReader::ReadKey(int k, std::vector<KeyEntry>& entries,
                          std::vector<std::string>& problems) {
  entries.clear();
  if (k < 1 || k > static_cast<int>(summary_.keys.size()) || index_ == dos::kNoHandle) return false;
  KeySummary& ks = summary_.keys[k - 1];
  Walk w;
  w.k = k;
  w.key = &ks;
  int64_t framesInFile = summary_.frameSize > 0 ? summary_.indexSize / summary_.frameSize - 1 : 0;
  w.pageLimit = static_cast<int32_t>(
      std::max<int64_t>(0, std::min<int64_t>(ks.header.allocated, framesInFile)));
  w.seen.assign(static_cast<size_t>(w.pageLimit) + 1, false);
  w.entries = &entries;
  w.problems = &problems;
  w.levels.assign(kMaxPathDepth + 1, std::vector<uint8_t>(kMaxPageLength));
  if (ks.header.root != 0) WalkPage(w, ks.header.root, 1);
  ks.depth = w.leafDepth;
  ks.pagesInTree = w.pages;
  if (w.count != ks.header.entryCount)
    Report(problems, Format("key %d: entry count is %d but the tree holds %lld entries", k,
                            ks.header.entryCount, static_cast<long long>(w.count)));

  ks.freeChain.clear();
  int32_t n = ks.header.freeHead;
  std::vector<bool> onChain(w.seen.size(), false);
  while (n != -1) {
    if (n < 1 || n > ks.header.allocated || n > w.pageLimit) {
      Report(problems, Format("key %d: free page chain: page %d outside 1..%d", k, n,
                              std::min(ks.header.allocated, w.pageLimit)));
      break;
    }
    if (onChain[n]) {
      Report(problems, Format("key %d: free page chain loops at page %d", k, n));
      break;
    }
    if (w.seen[n]) {
      Report(problems, Format("key %d: free page %d is also in the tree", k, n));
      break;
    }
    onChain[n] = true;
    ks.freeChain.push_back(n);
    uint8_t link[4];
    if (!ReadBytes(index_, IndexPageOffset(n, summary_.frameSize, ks.baseOffset), link, 4)) {
      Report(problems, Format("key %d: free page %d cannot be read", k, n));
      break;
    }
    n = LoadInt32(link);
  }
  if (static_cast<int64_t>(ks.freeChain.size()) != ks.header.freeCount)
    Report(problems, Format("key %d: free count is %d but the free page chain holds %zu pages", k,
                            ks.header.freeCount, ks.freeChain.size()));
  int64_t accounted = static_cast<int64_t>(w.pages) + static_cast<int64_t>(ks.freeChain.size());
  if (accounted != ks.header.allocated)
    Report(problems, Format("key %d: %d pages allocated, %lld in the tree or on the free chain", k,
                            ks.header.allocated, static_cast<long long>(accounted)));
  return true;
}

std::vector<std::string> LiveRecordsOfFile(const std::string& path) {
  std::vector<std::string> records;
  int64_t size = 0;
  dos::Handle h = OpenForReading(path, size);
  if (h == dos::kNoHandle) return records;
  uint8_t bytes[DataHeader::kEncodedLength];
  dos::Result got = dos::ReadAt(h, 0, bytes, sizeof bytes);
  DataHeader header;
  header.DecodeFrom(bytes);
  const int32_t length = header.recordLength;
  if (got.ok() && got.value == static_cast<int64_t>(sizeof bytes) && length >= kMinRecordLength &&
      length <= 65535) {
    std::string record(static_cast<size_t>(length), '\0');
    for (int64_t at = length; at + length <= size; at += length) {
      dos::Result piece = dos::ReadAt(h, at, record.data(), static_cast<uint32_t>(length));
      if (!piece.ok() || piece.value != length) break;
      if (LoadInt32(reinterpret_cast<const uint8_t*>(record.data())) == 0)
        records.push_back(record);
    }
  }
  dos::Close(h);
  return records;
}

int32_t RecordsLacking(std::vector<std::string> of, std::vector<std::string> in) {
  std::sort(of.begin(), of.end());
  std::sort(in.begin(), in.end());
  std::vector<std::string> lacking;
  std::set_difference(of.begin(), of.end(), in.begin(), in.end(), std::back_inserter(lacking));
  return static_cast<int32_t>(lacking.size());
}

SaveFileReport ExamineSaveFile(std::string_view name, bool tableSound) {
  SaveFileReport r;
  const TableNames names = DeriveTableNames(name);
  r.path = WithSaveExtension(names.data);
  if (dos::IsLink(r.path)) {
    r.kind = SaveFileReport::kLink;
    return r;
  }
  if (!dos::FileExists(r.path)) return r;
  TableReader reader;
  std::vector<std::string> ignored;
  const int32_t recordLength =
      reader.OpenHeaderOnly(name, ignored) ? reader.summary().header.recordLength : 0;
  if (recordLength > 0 && !SaveFileFits(r.path, recordLength)) {
    ClearStatus();
    r.kind = SaveFileReport::kNotOfTable;
    return r;
  }
  const std::vector<std::string> save = LiveRecordsOfFile(r.path);
  r.saveRecords = static_cast<int32_t>(save.size());
  if (!BoundSaveFile(name).empty()) {
    r.kind = SaveFileReport::kBound;
    return r;
  }
  const std::vector<std::string> table = LiveRecordsOfFile(names.data);
  r.tableRecords = static_cast<int32_t>(table.size());
  r.missing = RecordsLacking(save, table);
  r.kind = tableSound && r.missing == 0 ? SaveFileReport::kStale : SaveFileReport::kForeign;
  return r;
}

std::string SaveFileProblem(const SaveFileReport& r) {
  const std::string n = std::to_string(r.saveRecords);
  switch (r.kind) {
    case SaveFileReport::kNone:
      return {};
    case SaveFileReport::kLink:
      return "save file " + r.path +
             " is a symbolic link: a rebuild neither follows nor replaces it; remove the link";
    case SaveFileReport::kNotOfTable:
      return "save file " + r.path +
             " lies beside the table but is no save file of it (too short, another record "
             "length, or a link); move it out of the directory, keeping it while it may hold data";
    case SaveFileReport::kBound:
      return "a rebuild of this table did not finish: its save file " + r.path + " holds " + n +
             " records; run the rebuild again to finish it";
    case SaveFileReport::kStale:
      return "save file " + r.path + " is stale: the table holds every one of its " + n +
             " live records; the rebuild moves it aside";
    case SaveFileReport::kForeign:
      break;
  }
  return "save file " + r.path +
         " lies beside the table but no unfinished rebuild of it left it: " + "it holds " + n +
         " live records, " + std::to_string(r.missing) + " of them not in the table, which holds " +
         std::to_string(r.tableRecords) +
         "; the rebuild leaves both as they are. Keep it while it may hold data";
}

std::string MoveSaveFileAside(const std::string& path) {
  for (int i = 1; i <= 99; ++i) {
    const std::string ext = {'S', static_cast<char>('0' + i / 10), static_cast<char>('0' + i % 10)};
    const std::string aside = WithExtension(path, ext);
    if (dos::FileExists(aside) || dos::IsLink(aside)) continue;
    if (dos::Rename(path, aside).ok()) return aside;
    return {};
  }
  return {};
}

namespace {

constexpr int kStationAreaMarker = 2000;
constexpr int kHeaderRecordType = 1000;
constexpr int32_t kHeaderRecordLength = 34;

// The records of a journal from offset 1 of a dialog file: every one of a
// known type for a section the table has, with the length its type gives;
// one that ends with the file is complete up to its last whole record.
// -1 when a record is of no known type; otherwise the number of records.
int32_t JournalRecords(const std::string& bytes, const TableSummary& s) {
  int32_t records = 0;
  size_t at = 1;
  while (at + 2 <= bytes.size()) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + at;
    const int type = p[0] | p[1] << 8;
    if (type == kStationAreaMarker) return records;
    if (at + 4 > bytes.size()) return records;
    const int section = p[2] | p[3] << 8;
    if (type == kHeaderRecordType) {
      if (section > s.keyCount) return -1;
      at += kHeaderRecordLength;
    } else if (type >= 1 && type <= kMaxItems) {
      if (section < 1 || section > static_cast<int>(s.keys.size())) return -1;
      const int keyLength = s.keys[section - 1].keyLength;
      if (keyLength < 1) return -1;
      at += 2 + static_cast<size_t>(type) * (keyLength + kItemFixedLength) + 12;
    } else {
      return -1;
    }
    ++records;
  }
  return records;
}

std::string ReadWholeFile(const std::string& path, int64_t limit) {
  int64_t size = 0;
  dos::Handle h = OpenForReading(path, size);
  if (h == dos::kNoHandle || size < 0) return {};
  std::string bytes(static_cast<size_t>(std::min(size, limit)), '\0');
  dos::Result got = dos::ReadAt(h, 0, bytes.data(), static_cast<uint32_t>(bytes.size()));
  dos::Close(h);
  if (!got.ok()) return {};
  bytes.resize(static_cast<size_t>(got.value));
  return bytes;
}

// The dialog file: none, 1 byte, a station area (marker 2000 and a whole
// number of slots) or a readable journal; anything else is named damaged,
// and a journal is named as one (its table needs the replay).
void CheckDialogOf(const TableNames& names, const TableSummary& s,
                   std::vector<std::string>& problems) {
  if (dos::IsLink(names.dialog)) return;  // named with the table's other links
  if (s.dialogSize <= 1) return;          // none (made at open), or fresh
  const std::string bytes = ReadWholeFile(s.dialogPath, 16 << 20);
  if (bytes.size() != static_cast<size_t>(std::min<int64_t>(s.dialogSize, 16 << 20))) {
    Report(problems, "dialog file " + names.dialog + " cannot be read");
    return;
  }
  const int marker =
      bytes.size() >= 3 ? static_cast<uint8_t>(bytes[1]) | static_cast<uint8_t>(bytes[2]) << 8 : -1;
  const int64_t slot = (s.keyCount + 1) / 8 + 1;
  if (marker == kStationAreaMarker && s.dialogSize > 3 && (s.dialogSize - 3) % slot == 0 &&
      (s.dialogSize - 3) / slot <= 101)
    return;
  const int32_t records = marker == kStationAreaMarker ? -1 : JournalRecords(bytes, s);
  if (records > 0) {
    Report(problems, Format("dialog file %s holds the journal of a change that stopped (%d "
                            "records): the next program that changes the table replays it; "
                            "keep the file",
                            names.dialog.c_str(), records));
    return;
  }
  Report(problems, "dialog file " + names.dialog + " is damaged (" + std::to_string(s.dialogSize) +
                       " bytes, neither fresh, a station area nor a journal): the rebuild "
                       "makes it anew");
}

}  // namespace

bool CheckRebuiltTable(std::string_view name, std::vector<std::string>& problems) {
  const size_t before = problems.size();
  TableReader reader;
  reader.ExpectChangingMark();
  reader.Open(name, problems);
  return problems.size() == before;
}

namespace {

// A data, index or dialog file that is a link (the save file is the save
// check's).
void ReportLinks(std::string_view name, std::vector<std::string>& problems) {
  const std::string link = LinkedTableFile(name);
  if (link.empty() || link == WithSaveExtension(DeriveTableNames(name).data)) return;
  Report(problems, link +
                       " is a symbolic link: the programs refuse the table, and a rebuild never "
                       "replaces the link; put the file itself in its place");
}

}  // namespace

bool TableStructureIsSound(std::string_view name) {
  std::vector<std::string> problems;
  ReportLinks(name, problems);
  TableReader reader;
  reader.Open(name, problems);
  CheckDialogOf(DeriveTableNames(name), reader.summary(), problems);
  return problems.empty();
}

bool CheckTable(std::string_view name, std::vector<std::string>& problems) {
  TableReader reader;
  return CheckTable(name, problems, reader);
}

bool CheckTable(std::string_view name, std::vector<std::string>& problems, TableReader& reader) {
  size_t before = problems.size();
  ReportLinks(name, problems);
  reader.Open(name, problems);
  CheckDialogOf(DeriveTableNames(name), reader.summary(), problems);
  const bool sound = problems.size() == before;
  // The advice follows what a rebuild would make of the file.
  const SaveFileReport save = ExamineSaveFile(name, sound);
  // First: it says what to do before anything else.
  if (std::string line = SaveFileProblem(save); !line.empty())
    problems.insert(problems.begin() + static_cast<std::ptrdiff_t>(before), line);
  return problems.size() == before;
}

namespace {

// Creating the target erases its files first: it must not be the source.
bool CopyWouldOverwriteSource(std::string_view source, std::string_view target,
                              std::vector<std::string>& problems) {
  const TableNames from = DeriveTableNames(source), to = DeriveTableNames(target);
  for (const std::string& a : {from.data, from.index, from.dialog})
    for (const std::string& b : {to.data, to.index, to.dialog})
      if (std::string host = dos::HostPath(a); !host.empty() && host == dos::HostPath(b)) {
        Report(problems, "the copy would overwrite the files of the source (" + b + ")");
        return true;
      }
  return false;
}

// A new, empty table of the source's layout at target, opened into t.
bool CreateCopyLike(const TableSummary& s, std::string_view target, TableHandle& t,
                    std::vector<std::string>& problems) {
  KeyDefs defs{};
  for (int k = 0; k < s.keyCount; ++k) {
    defs[2 * k] = static_cast<uint8_t>(s.keys[k].keyLength);
    defs[2 * k + 1] = s.keys[k].header.duplicates;
  }
  CreateTable(target, s.header.recordLength, static_cast<uint16_t>(s.keyCount), defs);
  if (!rmOk) {
    Report(problems, Format("creating the copy failed with %d", rmError));
    return false;
  }
  OpenTable(t, target);
  if (!rmOk) {
    Report(problems, Format("opening the copy failed with %d", rmError));
    return false;
  }
  return true;
}

// Every live record into the copy; newNumber maps a source record number
// to the number it got there.
bool CopyLiveRecords(TableReader& reader, TableHandle t, std::vector<int32_t>& newNumber,
                     std::vector<std::string>& problems) {
  const TableSummary& s = reader.summary();
  newNumber.assign(static_cast<size_t>(std::max(s.LastRecord(), 0)) + 1, 0);
  std::vector<uint8_t> record;
  for (int32_t n = 1; n <= s.LastRecord(); ++n) {
    if (!reader.IsLive(n)) continue;
    if (!reader.ReadRecord(n, record)) {
      Report(problems, Format("record %d cannot be read", n));
      return false;
    }
    int32_t m = 0;
    InsertRecord(t, m, record.data());
    if (!rmOk) {
      Report(problems, Format("inserting record %d into the copy failed with %d", n, rmError));
      return false;
    }
    newNumber[n] = m;
  }
  return true;
}

// Every entry of every key that names a live record, under its new number.
bool CopyKeyEntries(TableReader& reader, TableHandle t, const std::vector<int32_t>& newNumber,
                    std::vector<std::string>& problems) {
  std::vector<KeyEntry> entries;
  for (int k = 1; k <= reader.summary().keyCount; ++k) {
    std::vector<std::string> ignored;  // the structure was judged when the reader opened
    reader.ReadKey(k, entries, ignored);
    for (const KeyEntry& e : entries) {
      if (!reader.IsLive(e.recNo)) {
        Report(problems,
               Format("key %d: entry \"%s\" of record %d left out: the record is not live", k,
                      PrintableKey(e.text).c_str(), e.recNo));
        continue;
      }
      InsertKey(t, k, newNumber[e.recNo], e.text);
      if (!rmOk) {
        Report(problems, Format("key %d: inserting \"%s\" failed with %d", k,
                                PrintableKey(e.text).c_str(), rmError));
        return false;
      }
    }
  }
  return true;
}

}  // namespace

bool CopyTable(std::string_view source, std::string_view target,
               std::vector<std::string>& problems) {
  if (CopyWouldOverwriteSource(source, target, problems)) return false;
  TableReader reader;
  std::vector<std::string> readProblems;
  if (!reader.Open(source, readProblems)) {
    problems.insert(problems.end(), readProblems.begin(), readProblems.end());
    return false;
  }
  const TableSummary& s = reader.summary();
  if (static_cast<int>(s.keys.size()) != s.keyCount) {
    problems.insert(problems.end(), readProblems.begin(), readProblems.end());
    Report(problems, "the keys of the source cannot be read");
    return false;
  }
  const size_t before = problems.size();
  TableHandle t = nullptr;
  if (!CreateCopyLike(s, target, t, problems)) return false;
  std::vector<int32_t> newNumber;
  bool ok = CopyLiveRecords(reader, t, newNumber, problems) &&
            CopyKeyEntries(reader, t, newNumber, problems);
  CloseTable(t);
  if (!rmOk && ok) {
    Report(problems, Format("closing the copy failed with %d", rmError));
    ok = false;
  }
  return ok && problems.size() == before;
}

}  // namespace recordmgr
