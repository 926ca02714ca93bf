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
  if (CheckDataHeader(problems)) {
    CountRecordsInFile(problems);
    ReadFreeRecordChain(problems);
  }
  if (summary_.keyCount == 0) return true;
  if (!ReadKeyHeaders(names, problems)) return true;
  for (int k = 1; k <= summary_.keyCount; ++k) {
    std::vector<KeyEntry> entries;
    ReadKey(k, entries, problems);
  }
  return true;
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
  if (h.changes != 0)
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

void TableReader::WalkPage(Walk& w, int32_t page, int level) {
  KeySummary& ks = *w.key;
  auto& problems = *w.problems;
  if (level > kMaxPathDepth) {
    Report(problems,
           Format("key %d: page %d lies deeper than %d levels", w.k, page, kMaxPathDepth));
    return;
  }
  if (page < 1 || page > ks.header.allocated) {
    Report(problems, Format("key %d: page %d outside 1..%d", w.k, page, ks.header.allocated));
    return;
  }
  if (page > w.pageLimit) {
    Report(problems, Format("key %d: page %d lies beyond the end of the index file", w.k, page));
    return;
  }
  if (w.seen[page]) {
    Report(problems, Format("key %d: page %d is reached twice", w.k, page));
    return;
  }
  w.seen[page] = true;
  ++w.pages;
  std::vector<uint8_t>& buf = w.levels[level];
  int64_t offset = IndexPageOffset(page, summary_.frameSize, ks.baseOffset);
  if (!ReadBytes(index_, offset, buf.data(), static_cast<uint32_t>(ks.header.pageSize))) {
    Report(problems, Format("key %d: page %d cannot be read", w.k, page));
    return;
  }
  PageView v(buf.data(), ks.keyLength);
  int count = v.Count();
  if (count < 1 || count > kMaxItems) {
    Report(problems, Format("key %d: page %d holds %d items", w.k, page, count));
    return;
  }
  if (level > 1 && count < kPageOrder)
    Report(problems,
           Format("key %d: page %d holds %d items, a page other than the root needs 31..62", w.k,
                  page, count));
  bool leaf = v.Leftmost() == 0;
  for (int i = 0; i <= count; ++i) {
    if (i > 0 && v.TextLength(i) > ks.keyLength) {
      Report(problems,
             Format("key %d: page %d item %d has a text of %d bytes, the key length is %d", w.k,
                    page, i, v.TextLength(i), ks.keyLength));
      return;
    }
    if ((v.ChildAfter(i) == 0) != leaf) {
      Report(problems, Format("key %d: page %d mixes leaf and inner items", w.k, page));
      return;
    }
  }
  if (leaf) {
    if (w.leafDepth == 0) {
      w.leafDepth = level;
    } else if (w.leafDepth != level) {
      Report(problems, Format("key %d: leaf page %d at depth %d, other leaves at depth %d", w.k,
                              page, level, w.leafDepth));
    }
  }
  for (int i = 0; i <= count; ++i) {
    if (!leaf) {
      WalkPage(w, v.ChildAfter(i), level + 1);
      // The child's walk used other buffers; this page's bytes are intact.
    }
    if (i == count) break;
    int item = i + 1;
    std::string_view text = v.TextView(item);
    int32_t recNo = v.RecNo(item);
    if (w.havePrevious && !w.orderReported &&
        ComparePairs(w.previous, w.previousRecNo, text, recNo, ks.duplicates) >= 0) {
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

bool CheckTable(std::string_view name, std::vector<std::string>& problems) {
  size_t before = problems.size();
  TableReader reader;
  reader.Open(name, problems);
  const std::string save = WithSaveExtension(DeriveTableNames(name).data);
  if (dos::FileExists(save)) {
    // The advice follows what a rebuild would make of the file.
    const int32_t recordLength = reader.summary().header.recordLength;
    if (recordLength > 0 && !SaveFileFits(save, recordLength)) {
      Report(problems, "save file " + save +
                           " lies beside the table but is no save file of it (too short, another "
                           "record length, or a link); move it out of the directory, keeping it "
                           "while it may hold data");
    } else {
      Report(problems, "save file " + save +
                           " lies beside the table: a rebuild did not finish, and the data may "
                           "be in it; run the rebuild again to finish it");
    }
  }
  return problems.size() == before;
}

bool CopyTable(std::string_view source, std::string_view target,
               std::vector<std::string>& problems) {
  // Creating the target erases its files first: it must not be the source.
  TableNames from = DeriveTableNames(source), to = DeriveTableNames(target);
  for (const std::string& a : {from.data, from.index, from.dialog})
    for (const std::string& b : {to.data, to.index, to.dialog})
      if (std::string host = dos::HostPath(a); !host.empty() && host == dos::HostPath(b)) {
        Report(problems, "the copy would overwrite the files of the source (" + b + ")");
        return false;
      }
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
  KeyDefs defs{};
  for (int k = 0; k < s.keyCount; ++k) {
    defs[2 * k] = static_cast<uint8_t>(s.keys[k].keyLength);
    defs[2 * k + 1] = s.keys[k].header.duplicates;
  }
  size_t before = problems.size();
  CreateTable(target, s.header.recordLength, static_cast<uint16_t>(s.keyCount), defs);
  if (!rmOk) {
    Report(problems, Format("creating the copy failed with %d", rmError));
    return false;
  }
  TableHandle t = nullptr;
  OpenTable(t, target);
  if (!rmOk) {
    Report(problems, Format("opening the copy failed with %d", rmError));
    return false;
  }
  bool ok = true;
  std::vector<int32_t> newNumber(static_cast<size_t>(std::max(s.LastRecord(), 0)) + 1, 0);
  std::vector<uint8_t> record;
  for (int32_t n = 1; ok && n <= s.LastRecord(); ++n) {
    if (!reader.IsLive(n)) continue;
    if (!reader.ReadRecord(n, record)) {
      Report(problems, Format("record %d cannot be read", n));
      ok = false;
      break;
    }
    int32_t m = 0;
    InsertRecord(t, m, record.data());
    if (!rmOk) {
      Report(problems, Format("inserting record %d into the copy failed with %d", n, rmError));
      ok = false;
    }
    newNumber[n] = m;
  }
  std::vector<KeyEntry> entries;
  for (int k = 1; ok && k <= s.keyCount; ++k) {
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
        ok = false;
        break;
      }
    }
  }
  CloseTable(t);
  if (!rmOk && ok) {
    Report(problems, Format("closing the copy failed with %d", rmError));
    ok = false;
  }
  return ok && problems.size() == before;
}

}  // namespace recordmgr
