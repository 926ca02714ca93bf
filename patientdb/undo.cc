// The undo data of imports: written record by record ahead of the tables,
// read back and checked as a whole, and played backwards by the undo.
#include "patientdb/undo.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "patientdb/database_endpoint.h"
#include "patientdb/keys.h"
#include "patientdb/tables.h"
#include "util/text.h"

namespace patientdb {

namespace dos = platform::dos;

namespace {

constexpr std::string_view kMagic = "QELUNDO1";
constexpr std::string_view kPrefix = "QELU";
constexpr std::string_view kExtension = ".UND";
constexpr uint32_t kMaxRunNumber = 9999;
constexpr uint32_t kMaxHeader = 1 << 16;
constexpr uint32_t kMaxPayload = 1 << 17;
// The tables an import writes, by their number in PatientTableTypes().
constexpr std::array<uint8_t, 4> kImportTables = {0, 1, 2, 4};

// A 64-bit hash over 8-byte words in four lanes, its low half kept: the
// check of each entry and of the images an import left. A byte-wise CRC
// cost an import of new patients as much again as its own work.
inline uint64_t Rotl(uint64_t x, int r) {
  return x << r | x >> (64 - r);
}
constexpr uint64_t kP1 = 0x9E3779B185EBCA87ull, kP2 = 0xC2B2AE3D27D4EB4Full,
                   kP3 = 0x165667B19E3779F9ull;
// Eight bytes as a little-endian word: one load on such a host.
inline uint64_t Word(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = __builtin_bswap64(w);
#endif
  return w;
}
inline uint64_t Round(uint64_t acc, uint64_t v) {
  return Rotl(acc + v * kP2, 31) * kP1;
}

// An entry's kind and length, before its payload.
constexpr size_t kEntryHead = 5;

uint32_t Checksum32(const uint8_t* data, size_t length) {
  uint64_t a = kP1 + kP2, b = kP2, c = 0, d = 0 - kP1;
  size_t i = 0;
  for (; i + 32 <= length; i += 32) {
    a = Round(a, Word(data + i));
    b = Round(b, Word(data + i + 8));
    c = Round(c, Word(data + i + 16));
    d = Round(d, Word(data + i + 24));
  }
  uint64_t h = Rotl(a, 1) + Rotl(b, 7) + Rotl(c, 12) + Rotl(d, 18) + length;
  for (; i + 8 <= length; i += 8) h = Rotl(h ^ Round(0, Word(data + i)), 27) * kP1 + kP3;
  for (; i < length; ++i) h = Rotl(h ^ data[i] * kP3, 11) * kP1;
  h ^= h >> 33;
  h *= kP2;
  h ^= h >> 29;
  h *= kP3;
  h ^= h >> 32;
  return static_cast<uint32_t>(h);
}
uint32_t Checksum32(std::string_view s) {
  return Checksum32(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// The image without its checksum word: what the import left, whatever
// checksum the table gave it.
uint32_t ImageChecksum(Bytes image) {
  return Checksum32(image.data(), image.size() >= 2 ? image.size() - 2 : image.size());
}

void Put8(std::string& s, uint8_t v) {
  s.push_back(static_cast<char>(v));
}
void Put16(std::string& s, uint16_t v) {
  Put8(s, static_cast<uint8_t>(v));
  Put8(s, static_cast<uint8_t>(v >> 8));
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, static_cast<uint16_t>(v));
  Put16(s, static_cast<uint16_t>(v >> 16));
}
void PutText(std::string& s, std::string_view text) {
  const size_t n = std::min<size_t>(text.size(), 0xFFFF);
  Put16(s, static_cast<uint16_t>(n));
  s.append(text.substr(0, n));
}

// Reads little-endian fields off a byte string; `ok` turns false at the end.
struct Reader {
  std::string_view s;
  size_t at = 0;
  bool ok = true;
  bool Need(size_t n) {
    if (!ok || s.size() - at < n) ok = false;
    return ok;
  }
  uint8_t U8() { return Need(1) ? static_cast<uint8_t>(s[at++]) : 0; }
  uint16_t U16() {
    const uint16_t lo = U8();
    return static_cast<uint16_t>(lo | U8() << 8);
  }
  uint32_t U32() {
    const uint32_t lo = U16();
    return lo | static_cast<uint32_t>(U16()) << 16;
  }
  std::string Text() {
    const uint16_t n = U16();
    if (!Need(n)) return {};
    std::string t(s.substr(at, n));
    at += n;
    return t;
  }
};

std::string NameOf(uint32_t number) {
  char name[16];
  std::snprintf(name, sizeof name, "%s%04u%s", std::string(kPrefix).c_str(), number,
                std::string(kExtension).c_str());
  return name;
}

// The number in QELUnnnn.UND; 0 for any other name.
uint32_t NumberOf(std::string_view name) {
  if (name.size() != 12 || util::UpperText(name.substr(0, 4)) != kPrefix ||
      util::UpperText(name.substr(8)) != kExtension)
    return 0;
  uint32_t n = 0;
  for (char c : name.substr(4, 4)) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  return n;
}

std::string NowText() {
  const dos::Date d = dos::GetDate();
  const dos::Time t = dos::GetTime();
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", d.year, d.month, d.day, t.hour,
                t.minute, t.second);
  return text;
}

// The data directory as an undo file names it: its full host path.
std::string DirectoryIdentity(std::string_view dataDir) {
  std::string full = dos::HostPath(dos::FullPath(dataDir.empty() ? "." : std::string(dataDir)));
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  return full;
}

FileBlock* BlockOf(uint8_t table) {
  PatientTables& t = OpenTables();
  switch (table) {
    case 0:
      return t.chart.get();
    case 1:
      return t.therapy.get();
    case 2:
      return t.visits.get();
    case 4:
      return t.doctors.get();
    default:
      return nullptr;
  }
}

int TableNumberOf(const FileBlock& block) {
  for (uint8_t n : kImportTables)
    if (BlockOf(n) == &block) return n;
  return -1;
}

// The key an added record is found by again: the chart by its patient id,
// the others by their main key.
int AddedKeyOf(uint8_t table) {
  return table == 0 ? 4 : 1;
}

int64_t TablesSize(std::string_view dataDir) {
  int64_t total = 0;
  for (const PatientTableType& type : PatientTableTypes()) {
    dos::FindData found;
    std::string pattern = std::string(dataDir) + std::string(type.name) + ".*";
    for (dos::Result r = dos::FindFirst(pattern, 0, found); r.ok(); r = dos::FindNext(found))
      total += found.size;
  }
  return total;
}

std::string StatusText(const TableStatus& status) {
  return status.table + ": " + status.Cause();
}

}  // namespace

bool UndoDataWanted() {
  return util::UpperText(dos::GetEnv(kUndoVariable)) != "OFF";
}

// ---- Listing and reading ------------------------------------------------------

std::vector<UndoFileName> ListUndoFiles(std::string_view dataDir) {
  std::vector<UndoFileName> files;
  dos::FindData found;
  const std::string pattern =
      std::string(dataDir) + std::string(kPrefix) + "????" + std::string(kExtension);
  for (dos::Result r = dos::FindFirst(pattern, 0, found); r.ok(); r = dos::FindNext(found)) {
    const uint32_t number = NumberOf(found.name);
    if (number == 0) continue;
    files.push_back({std::string(dataDir) + found.name, found.name, number, found.size});
  }
  std::sort(files.begin(), files.end(),
            [](const UndoFileName& a, const UndoFileName& b) { return a.number > b.number; });
  return files;
}

namespace {

// A file read forward through a window of it: an undo file may hold
// gigabytes of before-images, which the reading only passes over.
class ForwardReader {
 public:
  explicit ForwardReader(dos::Handle handle) : handle_(handle) {}
  // Whether `count` bytes from `at` (never before an earlier `at`) are in
  // the window; false at the end of the file or on a read error.
  bool Have(int64_t at, size_t count) {
    // What lies before `at` is let go only when more must be read: once an
    // entry, the whole window would move for every small entry.
    while (base_ + Size() - at < static_cast<int64_t>(count)) {
      if (at > base_) {
        buffer_.erase(0, static_cast<size_t>(std::min<int64_t>(at - base_, Size())));
        base_ = at;
      }
      char chunk[65536];
      const dos::Result r = dos::Read(handle_, chunk, sizeof chunk);
      if (!r.ok()) error_ = r.error;
      if (!r.ok() || r.value == 0) return false;
      buffer_.append(chunk, static_cast<size_t>(r.value));
    }
    return true;
  }
  std::string_view View(int64_t at, size_t count) const {
    return std::string_view(buffer_).substr(static_cast<size_t>(at - base_), count);
  }
  // Bytes in the window from `at`.
  size_t Available(int64_t at) const { return static_cast<size_t>(base_ + Size() - at); }
  uint16_t Error() const { return error_; }

 private:
  int64_t Size() const { return static_cast<int64_t>(buffer_.size()); }
  dos::Handle handle_;
  std::string buffer_;
  int64_t base_ = 0;
  uint16_t error_ = 0;
};

// The problem a read stopped at: the DOS error when there was one.
std::string ReadProblem(const ForwardReader& in, std::string problem) {
  return in.Error() != 0 ? "cannot be read (DOS error " + std::to_string(in.Error()) + ")"
                         : std::move(problem);
}

// The run as the header describes it; false when the header ends early.
bool ParseRunHeader(std::string_view header, UndoRun& run) {
  Reader h{header};
  run.number = h.U32();
  run.time = h.Text();
  run.station = h.Text();
  run.user = h.Text();
  run.textFile = h.Text();
  run.dataDir = h.Text();
  const uint8_t tables = h.U8();
  for (uint8_t i = 0; i < tables && h.ok; ++i) {
    UndoRun::Table t;
    t.table = h.U8();
    t.recordLength = static_cast<int32_t>(h.U32());
    t.keyCount = h.U8();
    run.tables.push_back(t);
  }
  return h.ok;
}

// Reads and checks the magic and the header: where the first entry lies,
// or -1 with the problem set.
int64_t ReadUndoHeader(ForwardReader& in, UndoFile& file) {
  if (!in.Have(0, kMagic.size() + 4) || in.View(0, kMagic.size()) != kMagic) {
    file.problem = ReadProblem(in, "is not an undo file");
    return -1;
  }
  Reader lengthField{in.View(static_cast<int64_t>(kMagic.size()), 4)};
  const uint32_t headerLength = lengthField.U32();
  const int64_t headerAt = static_cast<int64_t>(kMagic.size()) + 4;
  if (headerLength > kMaxHeader || !in.Have(headerAt, headerLength + 4)) {
    file.problem = ReadProblem(in, "is cut short in its header");
    return -1;
  }
  const std::string_view header = in.View(headerAt, headerLength);
  Reader headerCheck{in.View(headerAt + headerLength, 4)};
  if (headerCheck.U32() != Checksum32(header)) {
    file.problem = "its header does not match its checksum";
    return -1;
  }
  if (!ParseRunHeader(header, file.run)) {
    file.problem = "its header is not complete";
    return -1;
  }
  return headerAt + headerLength + 4;
}

// Whether the file holds only zeros from `at` on: the room a killed run
// took ahead.
bool OnlyZerosFrom(ForwardReader& in, int64_t at) {
  bool allZero = true;
  while (allZero && in.Have(at, 1)) {
    const std::string_view rest = in.View(at, in.Available(at));
    allZero = rest.find_first_not_of('\0') == std::string_view::npos;
    at += static_cast<int64_t>(rest.size());
  }
  return allZero;
}

// A change entry: where its before-image lies, and whose chart it was.
void ReadChangeEntry(Reader& p, int64_t payloadAt, UndoEntry& e, UndoFile& file,
                     std::set<int32_t>& patients) {
  e.table = p.U8();
  e.recNo = static_cast<int32_t>(p.U32());
  e.afterChecksum = p.U32();
  e.beforeLength = p.U16();
  e.beforeAt = payloadAt + static_cast<int64_t>(p.at);
  if (!p.Need(e.beforeLength)) return;
  if (e.table == 0 && e.beforeLength >= 8)
    patients.insert(LoadInt32(reinterpret_cast<const uint8_t*>(p.s.data() + p.at) + 4));
  file.entries.push_back(e);
}

// An add entry: the key it is found by again, and the patient it added.
void ReadAddEntry(Reader& p, UndoEntry& e, UndoFile& file, std::set<int32_t>& patients) {
  e.table = p.U8();
  e.keyNr = p.U8();
  e.key = p.Text();
  e.afterChecksum = p.U32();
  if (e.table == 0 && e.key.size() >= 4) {
    uint32_t n = 0;
    for (size_t i = 0; i < 4; ++i) n = n << 8 | static_cast<uint8_t>(e.key[i]);
    patients.insert(static_cast<int32_t>(n ^ 0x80000000u));
  }
  file.entries.push_back(e);
}

// Takes one entry's payload into the file; false when it is not understood.
bool TakeEntry(char kind, std::string_view payload, int64_t payloadAt, UndoFile& file,
               std::set<int32_t>& patients) {
  Reader p{payload};
  UndoEntry e;
  e.kind = kind;
  switch (kind) {
    case 'C':
      ReadChangeEntry(p, payloadAt, e, file, patients);
      break;
    case 'A':
      ReadAddEntry(p, e, file, patients);
      break;
    case 'R':
      if (!file.entries.empty()) file.entries.pop_back();
      break;
    case 'E':
      p.U32();
      p.U32();
      file.runFailed = p.U8() != 0;
      file.closed = true;
      break;
    default:
      p.ok = false;
      break;
  }
  return p.ok;
}

// What ReadUndoEntry gives for a last entry that a killed run left part
// written.
constexpr int64_t kTornLastEntry = -2;

// Reads and checks the entry at `at`: where the next one lies, -1 with the
// problem set, or kTornLastEntry.
int64_t ReadUndoEntry(ForwardReader& in, int64_t at, int entryNumber, UndoFile& file,
                      std::set<int32_t>& patients) {
  const std::string cut = "is cut short in entry " + std::to_string(entryNumber);
  if (!in.Have(at, 5)) {
    file.problem = ReadProblem(in, cut);
    return -1;
  }
  Reader head{in.View(at, 5)};
  const char kind = static_cast<char>(head.U8());
  const uint32_t length = head.U32();
  if (length > kMaxPayload || !in.Have(at, 5 + static_cast<size_t>(length) + 4)) {
    file.problem = ReadProblem(in, cut);
    return -1;
  }
  const std::string_view whole = in.View(at, 5 + static_cast<size_t>(length));
  Reader check{in.View(at + 5 + length, 4)};
  if (check.U32() != Checksum32(whole)) {
    // A run killed while it copied its last entry into the file leaves that
    // entry part written and part zeros, with only the room taken ahead
    // behind it. Its record had not been handed to the table yet (an entry
    // is whole in the file first), so the entries before it are all there is.
    const int64_t next = at + 5 + static_cast<int64_t>(length) + 4;
    if (!file.closed &&
        in.View(at, 5 + static_cast<size_t>(length) + 4).find(std::string_view("\0\0\0\0", 4)) !=
            std::string_view::npos &&
        OnlyZerosFrom(in, next))
      return kTornLastEntry;
    file.problem = "entry " + std::to_string(entryNumber) + " does not match its checksum";
    return -1;
  }
  if (file.closed) {
    file.problem = "has entries after its closing entry";
    return -1;
  }
  if (!TakeEntry(kind, whole.substr(5), at + 5, file, patients)) {
    file.problem = "entry " + std::to_string(entryNumber) + " is not understood";
    return -1;
  }
  return at + 5 + static_cast<int64_t>(length) + 4;
}

}  // namespace

UndoFile ReadUndoFile(const std::string& path) {
  UndoFile file;
  file.path = path;
  const size_t slash = path.find_last_of("/\\:");
  file.name = slash == std::string::npos ? path : path.substr(slash + 1);
  const dos::Result opened = dos::Open(path, dos::kAccessRead);
  if (!opened.ok()) {
    file.problem = "cannot be read (DOS error " + std::to_string(opened.error) + ")";
    return file;
  }
  const auto handle = static_cast<dos::Handle>(opened.value);
  struct Closer {
    dos::Handle h;
    ~Closer() { dos::Close(h); }
  } closer{handle};
  if (const dos::Result end = dos::Seek(handle, 0, dos::kSeekEnd); end.ok()) file.size = end.value;
  dos::Seek(handle, 0, dos::kSeekStart);
  ForwardReader in(handle);

  int64_t at = ReadUndoHeader(in, file);
  if (at < 0) return file;
  std::set<int32_t> patients;
  int entryNumber = 0;
  while (in.Have(at, 1)) {
    if (!file.closed && in.View(at, 1)[0] == 0) {
      if (OnlyZerosFrom(in, at)) break;
      file.problem =
          ReadProblem(in, "entry " + std::to_string(entryNumber + 1) + " is not understood");
      return file;
    }
    at = ReadUndoEntry(in, at, ++entryNumber, file, patients);
    if (at == kTornLastEntry) break;
    if (at < 0) return file;
  }
  if (in.Error() != 0) {
    file.problem = ReadProblem(in, "");
    return file;
  }
  file.patients = static_cast<int32_t>(patients.size());
  return file;
}

// ---- Writing ------------------------------------------------------------------

UndoRecorder::UndoRecorder(std::string dataDir) : dataDir_(std::move(dataDir)) {}

UndoRecorder::~UndoRecorder() {
  if (handle_ != dos::kNoHandle) dos::Close(handle_);
}

bool UndoRecorder::Open(std::string_view textFile) {
  const std::vector<UndoFileName> kept = ListUndoFiles(dataDir_);
  uint32_t number = kept.empty() ? 1 : kept.front().number + 1;
  if (number > kMaxRunNumber) number = 1;
  // Another station may make the same number at the same moment: the file
  // is made only when it is not there.
  dos::Result made;
  for (int tries = 0; tries < 20; ++tries) {
    path_ = dataDir_ + NameOf(number);
    made = dos::CreateNew(path_);
    if (made.ok() || made.error != dos::kErrFileExists) break;
    number = number >= kMaxRunNumber ? 1 : number + 1;
  }
  if (!made.ok()) {
    failure_ = {recordmgr::kDosFailure, static_cast<int16_t>(made.error), dos::kFnCreateNew, path_};
    return false;
  }
  handle_ = static_cast<dos::Handle>(made.value);
  // Held while the import runs: an undo from another station can tell a
  // run that is still going from one that was killed.
  dos::LockRange(handle_, 0, 1);

  std::string header;
  Put32(header, number);
  PutText(header, NowText());
  PutText(header, dos::MachineName());
  PutText(header, dos::UserName());
  PutText(header, dos::HostPath(dos::FullPath(textFile)));
  PutText(header, DirectoryIdentity(dataDir_));
  Put8(header, static_cast<uint8_t>(kImportTables.size()));
  for (uint8_t n : kImportTables) {
    const TableLayout& layout = PatientTableTypes()[n].layout();
    Put8(header, n);
    Put32(header, static_cast<uint32_t>(layout.recordLength));
    Put8(header, static_cast<uint8_t>(layout.KeyCount()));
  }
  std::string bytes(kMagic);
  Put32(bytes, static_cast<uint32_t>(header.size()));
  bytes += header;
  Put32(bytes, Checksum32(header));
  const dos::Result written =
      dos::Write(handle_, bytes.data(), static_cast<uint32_t>(bytes.size()));
  if (!written.ok() || written.value != static_cast<int64_t>(bytes.size())) {
    failure_ = {written.ok() ? int16_t{recordmgr::kShortWrite} : int16_t{recordmgr::kDosFailure},
                static_cast<int16_t>(written.error), dos::kFnWrite, path_};
    dos::Close(handle_);
    handle_ = dos::kNoHandle;
    dos::Delete(path_);
    return false;
  }
  end_ = static_cast<int64_t>(bytes.size());
  appender_.Start(handle_, end_);
  return true;
}

bool UndoRecorder::WriteEntry(char kind, const std::string& payload) {
  entry_.assign(kEntryHead, '\0');
  entry_ += payload;
  return WriteEntry(kind);
}

// The entry's payload is in entry_ after room for its kind and length: it is
// built there, not copied in.
bool UndoRecorder::WriteEntry(char kind) {
  if (handle_ == dos::kNoHandle) return false;
  const uint32_t length = static_cast<uint32_t>(entry_.size() - kEntryHead);
  entry_[0] = kind;
  for (int i = 0; i < 4; ++i) entry_[1 + i] = static_cast<char>(length >> (8 * i));
  Put32(entry_, Checksum32(entry_));
  // In the file before the table hears of the change: a kill cannot leave
  // a change in a table without its entry here.
  if (appender_.Active()) {
    const uint16_t error = appender_.Append(entry_.data(), entry_.size());
    if (error == 0) {
      end_ += static_cast<int64_t>(entry_.size());
      return true;
    }
    failure_ = {error == 39 ? int16_t{recordmgr::kShortWrite} : int16_t{recordmgr::kDosFailure},
                static_cast<int16_t>(error), dos::kFnWrite, path_};
    return false;
  }
  const dos::Result r = dos::Write(handle_, entry_.data(), static_cast<uint32_t>(entry_.size()));
  if (r.ok() && r.value == static_cast<int64_t>(entry_.size())) {
    end_ += static_cast<int64_t>(entry_.size());
    return true;
  }
  failure_ = {r.ok() ? int16_t{recordmgr::kShortWrite} : int16_t{recordmgr::kDosFailure},
              static_cast<int16_t>(r.error), dos::kFnWrite, path_};
  // A part-written entry would make the file unreadable: it goes again.
  dos::Seek(handle_, end_, dos::kSeekStart);
  dos::Write(handle_, nullptr, 0);
  return false;
}

TableStatus UndoRecorder::BeforeStore(int, FileBlock& table, int32_t recNo, Bytes before,
                                      Bytes after) {
  if (failure_.Failed()) return failure_;
  const int number = TableNumberOf(table);
  if (number < 0) return {};
  entry_.assign(kEntryHead, '\0');
  Put8(entry_, static_cast<uint8_t>(number));
  if (before.empty()) {
    const int keyNr = AddedKeyOf(static_cast<uint8_t>(number));
    if (!table.BuildKey(after, keyNr, key_)) key_.clear();
    Put8(entry_, static_cast<uint8_t>(keyNr));
    PutText(entry_, key_);
    Put32(entry_, ImageChecksum(after));
    if (!WriteEntry('A')) return failure_;
  } else {
    Put32(entry_, static_cast<uint32_t>(recNo));
    Put32(entry_, ImageChecksum(after));
    Put16(entry_, static_cast<uint16_t>(before.size()));
    entry_.append(reinterpret_cast<const char*>(before.data()), before.size());
    if (!WriteEntry('C')) return failure_;
  }
  return {};
}

void UndoRecorder::AfterStore(int, FileBlock& table, int32_t, bool stored) {
  if (stored || TableNumberOf(table) < 0 || failure_.Failed()) return;
  // The entry before stands for a change the table turned down.
  WriteEntry('R', {});
}

void UndoRecorder::Close(int32_t added, int32_t changed, bool failed) {
  if (handle_ == dos::kNoHandle) return;
  std::string payload;
  Put32(payload, static_cast<uint32_t>(added));
  Put32(payload, static_cast<uint32_t>(changed));
  Put8(payload, failed ? 1 : 0);
  WriteEntry('E', payload);
  appender_.Finish();
  dos::Commit(handle_);
  dos::UnlockRange(handle_, 0, 1);
  dos::Close(handle_);
  handle_ = dos::kNoHandle;

  // The last import's data is always kept; older runs while all of it
  // stays under the size of the tables themselves.
  std::vector<UndoFileName> kept = ListUndoFiles(dataDir_);
  int64_t total = 0;
  for (const UndoFileName& f : kept) total += f.size;
  const int64_t limit = TablesSize(dataDir_);
  while (kept.size() > 1 && total > limit) {
    total -= kept.back().size;
    if (dos::Delete(kept.back().path).ok()) dropped_.push_back(kept.back().name);
    kept.pop_back();
  }
}

// ---- The undo -----------------------------------------------------------------

std::string UndoOutcome::AccountLine() const {
  auto count = [](int32_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
  };
  return count(patientsRestored, "patient restored", "patients restored") + ", " +
         count(addedPatientsRemoved, "added patient removed", "added patients removed");
}

namespace {

// The undo of one file over the open tables: the checks first, every one
// of them, then the changes backwards.
class Undoer {
 public:
  Undoer(UndoFile& file, UndoOutcome& outcome) : file_(file), outcome_(outcome) {}

  bool Check();
  bool Apply();
  // After Check: the patients the undo concerns, into the outcome.
  void ListPatients();

 private:
  using Place = std::pair<uint8_t, int32_t>;
  struct Step {
    const UndoEntry* entry = nullptr;
    int32_t recNo = 0;  // 'A': the record found to remove
    bool skip = false;  // the change never reached the table
  };

  // The record as it will be when the steps so far are done; empty when
  // it is deleted or not there.
  bool Current(uint8_t table, int32_t recNo, RecordImage& image);
  bool ReadBefore(const UndoEntry& e, RecordImage& image);
  std::string PatientName(Bytes chart);
  std::string PatientById(int32_t patientId);
  void Conflict(std::string text) {
    if (outcome_.reasons.size() < 20) outcome_.reasons.push_back(std::move(text));
    ++conflicts_;
  }
  bool Failed(const TableStatus& status) {
    outcome_.result = UndoOutcome::Result::kFailed;
    outcome_.reasons.push_back(StatusText(status));
    return false;
  }
  // What the check makes of one entry: a step to take, a conflict, or a
  // failure already reported.
  enum class Verdict { kStep, kConflict, kFailed };
  bool OpenAndLockFile();
  Verdict CheckChange(const UndoEntry& e, Step& step);
  Verdict CheckAdd(const UndoEntry& e, FileBlock& block, Step& step);
  bool RefuseOnConflicts();
  void CountSteps();
  void CheckReferences();
  void CollectRemoved(std::set<Place>& removed, std::set<int32_t>& patients,
                      std::vector<std::pair<uint8_t, std::string>>& doctors);
  bool CheckPatientKept(int32_t patient, const std::set<Place>& removed);
  void CheckDoctorsKept(const std::set<Place>& removed,
                        const std::vector<std::pair<uint8_t, std::string>>& doctors);

  UndoFile& file_;
  UndoOutcome& outcome_;
  // What the records touched will be once the steps so far are done: the
  // entry whose before-image they get back, or none when they are removed.
  // The images stay in the undo file: they may be gigabytes.
  std::map<Place, const UndoEntry*> simulated_;
  std::vector<Step> steps_;  // in the order they are done: the file's backwards
  int conflicts_ = 0;
  dos::Handle handle_ = dos::kNoHandle;
  RecordImage current_, before_;  // the check's buffers, kept between entries

 public:
  ~Undoer() {
    if (handle_ != dos::kNoHandle) dos::Close(handle_);
  }
};

bool Undoer::Current(uint8_t table, int32_t recNo, RecordImage& image) {
  if (const auto it = simulated_.find({table, recNo}); it != simulated_.end()) {
    if (it->second == nullptr) {
      image.clear();
      return true;
    }
    return ReadBefore(*it->second, image);
  }
  FileBlock& block = *BlockOf(table);
  image.assign(static_cast<size_t>(block.TableRecordLength()), 0);
  const TableStatus read = block.ReadChecked(recNo, image);
  if (read.Failed() && !read.checksumMismatch) return Failed(read);
  if (read.NotFound() || block.IsDeleted(image)) image.clear();
  return true;
}

bool Undoer::ReadBefore(const UndoEntry& e, RecordImage& image) {
  image.resize(e.beforeLength);
  const dos::Result r = dos::ReadAt(handle_, e.beforeAt, image.data(), e.beforeLength);
  if (!r.ok() || r.value != e.beforeLength) {
    outcome_.result = UndoOutcome::Result::kFailed;
    outcome_.reasons.push_back(file_.name + " cannot be read again");
    return false;
  }
  return true;
}

std::string Undoer::PatientName(Bytes chart) {
  const ChartRecord c = ChartRecord::DecodeFrom(chart);
  const std::string name = c.person.ListedName();
  const std::string number = util::TrimText(c.chartNumber.View());
  return number.empty() ? name : name + " (chart " + number + ")";
}

std::string Undoer::PatientById(int32_t patientId) {
  int32_t recNo = 0;
  ChartBlock& chart = *OpenTables().chart;
  if (chart.LocateKey(4, recNo, LongKey(patientId)).Ok()) {
    RecordImage image;
    if (Current(0, recNo, image) && !image.empty()) return PatientName(image);
  }
  return "patient id " + std::to_string(patientId);
}

bool Undoer::OpenAndLockFile() {
  const dos::Result opened = dos::Open(file_.path, dos::kAccessReadWrite);
  if (!opened.ok())
    return Failed(
        {recordmgr::kDosFailure, static_cast<int16_t>(opened.error), dos::kFnOpen, file_.path});
  handle_ = static_cast<dos::Handle>(opened.value);
  if (!dos::LockRange(handle_, 0, 1).ok()) {
    outcome_.result = UndoOutcome::Result::kRefused;
    outcome_.reasons.push_back("the import that wrote " + file_.name + " at station " +
                               file_.run.station + " is still running");
    return false;
  }
  return true;
}

Undoer::Verdict Undoer::CheckChange(const UndoEntry& e, Step& step) {
  if (!Current(e.table, e.recNo, current_) || !ReadBefore(e, before_)) return Verdict::kFailed;
  if (!current_.empty() && ImageChecksum(current_) == e.afterChecksum) {
    simulated_[{e.table, e.recNo}] = &e;
  } else if (!current_.empty() && ImageChecksum(current_) == ImageChecksum(before_)) {
    step.skip = true;  // the change never reached the table
  } else {
    const std::string who =
        e.table == 0 ? PatientName(before_)
                     : PatientById(before_.size() >= 8 ? LoadInt32(before_.data() + 4) : 0);
    Conflict(who + ": " + std::string(PatientTableTypes()[e.table].name) +
             (current_.empty() ? " record deleted since the import"
                               : " record changed since the import"));
    return Verdict::kConflict;
  }
  return Verdict::kStep;
}

// The added record is found by its key and the image the import left.
Undoer::Verdict Undoer::CheckAdd(const UndoEntry& e, FileBlock& block, Step& step) {
  int32_t recNo = 0;
  std::string key = e.key;
  TableStatus located = block.LocateKey(e.keyNr, recNo, key);
  bool seen = false, matched = false;
  while (located.Ok()) {
    seen = true;
    if (!Current(e.table, recNo, current_)) return Verdict::kFailed;
    if (!current_.empty() && ImageChecksum(current_) == e.afterChecksum) {
      matched = true;
      break;
    }
    std::string next;
    located = block.StepKeyForward(e.keyNr, recNo, next);
    if (located.Ok() && next != e.key) break;
  }
  if (located.Failed()) {
    Failed(located);
    return Verdict::kFailed;
  }
  const bool unique = !PatientTableTypes()[e.table].layout().keys[e.keyNr - 1].duplicates;
  if (matched) {
    step.recNo = recNo;
    simulated_[{e.table, recNo}] = nullptr;
  } else if (seen && unique) {
    Conflict((e.table == 0 ? PatientById(LoadInt32(current_.data() + 4))
                           : std::string("a ") + std::string(PatientTableTypes()[e.table].name) +
                                 " record") +
             ": added by the import and changed since");
    return Verdict::kConflict;
  } else {
    step.skip = true;  // the add never reached the table
  }
  return Verdict::kStep;
}

bool Undoer::RefuseOnConflicts() {
  if (conflicts_ == 0) return false;
  outcome_.result = UndoOutcome::Result::kRefused;
  if (conflicts_ > static_cast<int>(outcome_.reasons.size()))
    outcome_.reasons.push_back("and " + std::to_string(conflicts_ - outcome_.reasons.size()) +
                               " more");
  return true;
}

void Undoer::CountSteps() {
  for (const Step& s : steps_) {
    if (s.skip) continue;
    if (s.entry->kind == 'C') {
      ++outcome_.recordsRestored;
    } else {
      ++outcome_.recordsRemoved;
      if (s.entry->table == 0) ++outcome_.addedPatientsRemoved;
    }
  }
}

bool Undoer::Check() {
  if (!OpenAndLockFile()) return false;
  for (auto it = file_.entries.rbegin(); it != file_.entries.rend(); ++it) {
    const UndoEntry& e = *it;
    FileBlock* block = BlockOf(e.table);
    if (block == nullptr) {
      outcome_.result = UndoOutcome::Result::kRefused;
      outcome_.reasons.push_back(file_.name + " names a table the import does not write");
      return false;
    }
    Step step{&e};
    const Verdict verdict = e.kind == 'C' ? CheckChange(e, step) : CheckAdd(e, *block, step);
    if (verdict == Verdict::kFailed) return false;
    if (verdict == Verdict::kStep) steps_.push_back(step);
  }
  if (conflicts_ == 0) CheckReferences();
  if (RefuseOnConflicts()) return false;
  CountSteps();
  return true;
}

// The records the undo removes: their places, the patients among them,
// and the physicians and insurers (kind, display name).
void Undoer::CollectRemoved(std::set<Place>& removed, std::set<int32_t>& patients,
                            std::vector<std::pair<uint8_t, std::string>>& doctors) {
  for (const Step& s : steps_) {
    if (s.skip || s.entry->kind != 'A') continue;
    removed.insert({s.entry->table, s.recNo});
    RecordImage image;
    FileBlock& block = *BlockOf(s.entry->table);
    image.assign(static_cast<size_t>(block.TableRecordLength()), 0);
    if (block.ReadChecked(s.recNo, image).Failed()) continue;
    if (s.entry->table == 0) patients.insert(LoadInt32(image.data() + 4));
    if (s.entry->table == 4) {
      const DoctorRecord d = DoctorRecord::DecodeFrom(image);
      doctors.emplace_back(d.kind, util::UpperText(util::TrimText(d.DisplayName())));
    }
  }
}

// A visit or therapy stored since for a patient the import added; true
// when one was found.
bool Undoer::CheckPatientKept(int32_t patient, const std::set<Place>& removed) {
  // Visits start their key with the patient, therapies with the kind.
  const std::string id = LongKey(patient);
  std::vector<std::pair<uint8_t, std::string>> starts = {
      {2, id}, {1, std::string(1, '\1') + id}, {1, std::string(1, '\2') + id}};
  for (const auto& [table, prefix] : starts) {
    FileBlock& block = *BlockOf(table);
    std::string key = prefix;
    int32_t recNo = 0;
    TableStatus at = block.LocateKeyAtOrAfter(1, recNo, key);
    while (at.Ok() && key.compare(0, prefix.size(), prefix) == 0) {
      if (!removed.count({table, recNo})) {
        Conflict(PatientById(patient) + ": added by the import, and " +
                 std::string(table == 2 ? "a visit" : "a therapy") +
                 " was stored for the patient since");
        return true;
      }
      at = block.StepKeyForward(1, recNo, key);
    }
  }
  return false;
}

// Whether the chart names the physician or insurer.
bool ChartNames(const ChartRecord& c, uint8_t kind, const std::string& name) {
  const auto same = [&](const auto& field) {
    return util::UpperText(util::TrimText(field.View())) == name;
  };
  return kind == DoctorRecord::kInsurer ? same(c.insurer)
                                        : same(c.physician1) || same(c.physician2);
}

// A chart that names an added physician or insurer, and that the undo
// does not put back as it was.
void Undoer::CheckDoctorsKept(const std::set<Place>& removed,
                              const std::vector<std::pair<uint8_t, std::string>>& doctors) {
  ChartBlock& chart = *OpenTables().chart;
  chart.RewindKey(1);
  int32_t recNo = 0;
  std::string key;
  RecordImage image;
  while (chart.StepKeyForward(1, recNo, key).Ok()) {
    if (removed.count({0, recNo})) continue;
    if (!Current(0, recNo, image) || image.empty()) continue;
    const ChartRecord c = ChartRecord::DecodeFrom(image);
    for (const auto& [kind, name] : doctors) {
      if (ChartNames(c, kind, name)) {
        Conflict(PatientName(image) + ": names " +
                 std::string(kind == DoctorRecord::kInsurer ? "the insurer" : "the physician") +
                 " the import added");
        return;
      }
    }
  }
}

// Records of other tables that name what the import added keep the undo
// from removing it.
void Undoer::CheckReferences() {
  std::set<int32_t> removedPatients;
  std::vector<std::pair<uint8_t, std::string>> removedDoctors;  // kind, display name
  std::set<Place> removed;
  CollectRemoved(removed, removedPatients, removedDoctors);
  for (int32_t patient : removedPatients)
    if (CheckPatientKept(patient, removed)) return;
  if (removedDoctors.empty()) return;
  CheckDoctorsKept(removed, removedDoctors);
}

void Undoer::ListPatients() {
  std::map<int32_t, size_t> listed;  // patient id: place in the list
  RecordImage image;
  auto add = [&](int32_t patient, Bytes chart, bool removed) {
    auto [it, isNew] = listed.emplace(patient, outcome_.patients.size());
    if (isNew) {
      const ChartRecord c = ChartRecord::DecodeFrom(chart);
      outcome_.patients.push_back({util::TrimText(c.chartNumber.View()), c.person.ListedName()});
    }
    if (removed) outcome_.patients[it->second].removed = true;
  };
  // Steps are in the order they are done, the import's backwards.
  for (auto s = steps_.rbegin(); s != steps_.rend(); ++s) {
    const UndoEntry& e = *s->entry;
    if (s->skip || (e.table != 0 && e.table != 1 && e.table != 2)) continue;
    FileBlock& block = *BlockOf(e.table);
    if (e.kind == 'C') {
      if (!ReadBefore(e, image)) return;
    } else {
      image.assign(static_cast<size_t>(block.TableRecordLength()), 0);
      if (block.ReadChecked(s->recNo, image).Failed()) continue;
    }
    if (image.size() < 8) continue;
    const int32_t patient = LoadInt32(image.data() + 4);
    if (e.table == 0) {
      add(patient, image, e.kind == 'A');
      continue;
    }
    // A visit or therapy: its patient as the undo leaves the chart.
    if (listed.count(patient)) continue;
    int32_t recNo = 0;
    RecordImage chart;
    if (OpenTables().chart->LocateKey(4, recNo, LongKey(patient)).Ok() &&
        Current(0, recNo, chart) && !chart.empty())
      add(patient, chart, false);
  }
}

bool Undoer::Apply() {
  std::set<int32_t> patients, removedPatients;
  RecordImage current, before;
  for (const Step& s : steps_) {
    if (s.skip) continue;
    const UndoEntry& e = *s.entry;
    FileBlock& block = *BlockOf(e.table);
    const int32_t recNo = e.kind == 'C' ? e.recNo : s.recNo;
    current.assign(static_cast<size_t>(block.TableRecordLength()), 0);
    if (TableStatus read = block.ReadChecked(recNo, current);
        read.Failed() && !read.checksumMismatch)
      return Failed(read);
    if (e.kind == 'C') {
      if (!ReadBefore(e, before)) return false;
      if (TableStatus changed = block.ChangeEntry(recNo, current, before); changed.Failed())
        return Failed(changed);
      const int32_t patient = before.size() >= 8 ? LoadInt32(before.data() + 4) : 0;
      if (e.table == 0 || e.table == 1 || e.table == 2) patients.insert(patient);
    } else {
      block.DeleteEntry(recNo, current);
      if (TableStatus deleted = block.Status(); deleted.Failed()) return Failed(deleted);
      const int32_t patient = LoadInt32(current.data() + 4);
      if (e.table == 0) {
        patients.erase(patient);
        removedPatients.insert(patient);
      } else if (e.table == 1 || e.table == 2) {
        patients.insert(patient);
      }
    }
  }
  for (int32_t p : removedPatients) patients.erase(p);
  outcome_.patientsRestored = static_cast<int32_t>(patients.size());
  return true;
}

}  // namespace

UndoOutcome UndoLastImport(PatientDatabaseEndpoint& endpoint, bool apply) {
  UndoOutcome outcome;
  const std::vector<UndoFileName> files = ListUndoFiles(endpoint.DataDir());
  if (files.empty()) {
    outcome.result = UndoOutcome::Result::kNothingToUndo;
    outcome.reasons.push_back("There is no import to undo in " +
                              (endpoint.DataDir().empty() ? std::string(".") : endpoint.DataDir()));
    return outcome;
  }
  UndoFile file = ReadUndoFile(files.front().path);
  outcome.file = file.path;
  outcome.run = file.run;
  outcome.wasClosed = file.closed;
  auto refuse = [&](std::string why) {
    outcome.result = UndoOutcome::Result::kRefused;
    outcome.reasons.push_back(file.path + " " + why);
    return outcome;
  };
  if (!file.problem.empty()) return refuse(file.problem + "; nothing was changed");
  if (file.run.dataDir != DirectoryIdentity(endpoint.DataDir()))
    return refuse("was written for the data directory " + file.run.dataDir);
  for (const UndoRun::Table& t : file.run.tables) {
    const auto types = PatientTableTypes();
    if (t.table >= types.size() || types[t.table].layout().recordLength != t.recordLength ||
        types[t.table].layout().KeyCount() != t.keyCount)
      return refuse("was written for another layout of the tables");
  }

  PatientTables& t = OpenTables();
  std::array<FileBlock*, 4> locked = {t.chart.get(), t.visits.get(), t.therapy.get(),
                                      t.doctors.get()};
  size_t held = 0;
  HeldReports quiet;
  for (; held < locked.size(); ++held) {
    if (TableStatus status = locked[held]->Lock(); !status.Ok()) {
      outcome.result = UndoOutcome::Result::kFailed;
      outcome.reasons.push_back(StatusText(status));
      break;
    }
  }
  bool undone = false;
  if (held == locked.size()) {
    Undoer undoer(file, outcome);
    if (undoer.Check()) {
      outcome.result = UndoOutcome::Result::kUndone;
      undone = apply && undoer.Apply();
      if (!apply) undoer.ListPatients();
    }
  }
  while (held > 0) locked[--held]->Unlock();
  // Taken back: the import before is the last one now.
  if (undone) dos::Delete(file.path);
  return outcome;
}

// ---- rmtool -------------------------------------------------------------------

namespace {

// What is wrong with an undo file of the directory known as `here`; empty
// when nothing is.
std::string ProblemOf(const UndoFileName& name, const UndoFile& file, const std::string& here) {
  if (!file.problem.empty()) return name.name + ": " + file.problem;
  if (file.run.dataDir != here)
    return name.name + ": written for the data directory " + file.run.dataDir;
  return {};
}

}  // namespace

std::vector<std::string> UndoListLines(std::string_view dataDir,
                                       std::vector<std::string>* problems) {
  std::vector<std::string> lines;
  const std::string here = DirectoryIdentity(dataDir);
  for (const UndoFileName& name : ListUndoFiles(dataDir)) {
    const UndoFile file = ReadUndoFile(name.path);
    if (std::string problem = ProblemOf(name, file, here); problems && !problem.empty())
      problems->push_back(std::move(problem));
    if (!file.problem.empty()) {
      lines.push_back(name.name + ": " + file.problem);
      continue;
    }
    lines.push_back("run " + std::to_string(file.run.number) + "  " + file.run.time + "  station " +
                    file.run.station + "  user " + file.run.user + "  file " + file.run.textFile +
                    "  " + std::to_string(file.patients) +
                    (file.patients == 1 ? " patient" : " patients") +
                    (file.closed ? (file.runFailed ? "  (failed)" : "")
                                 : "  (did not end: killed or still running)") +
                    "  " + std::to_string(file.size) + " bytes  " + name.name);
  }
  return lines;
}

std::vector<std::string> CheckUndoFiles(std::string_view dataDir) {
  std::vector<std::string> problems;
  const std::string here = DirectoryIdentity(dataDir);
  for (const UndoFileName& name : ListUndoFiles(dataDir)) {
    if (std::string problem = ProblemOf(name, ReadUndoFile(name.path), here); !problem.empty())
      problems.push_back(std::move(problem));
  }
  return problems;
}

}  // namespace patientdb
