// The record manager against SQLite, in one process and one run: a million
// random 15-character keys (with duplicates) and their 512-byte records
// inserted, a million exact lookups, and one full forward step over the
// key; for the default page-buffer pool, for the patient database's 5000
// buffers and for a pool of 300 buffers.
// Prints the times, the ratios and the peak memory.
//
//   recordmgr_bench [COUNT] [DIRECTORY]
//
// COUNT defaults to 1000000, DIRECTORY to /tmp. Neither side forces data to
// disk: SQLite runs with synchronous off, the record manager with DOS commit
// off (its flush then closes a duplicate handle, which writes nothing).
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "recordmgr/recordmgr.h"

namespace {

using Clock = std::chrono::steady_clock;
// This one length serves as the stride in Work::keys, as the key length given to CreateTable and
// as the byte count bound in SQLite.
constexpr int kKeyLength = 15;
constexpr int kRecordLength = 512;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Finds the VmHWM line, skips its six-character label and lets stol pass over the blanks and stop
// before the unit. The result is -1 if the file or the line is missing, as on a system without
// /proc.
long PeakKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}
// Starts a new peak: the figure after a run is that run's own.
void ResetPeak() {
  // Writing 5 here makes Linux set VmHWM back to the current resident size. Memory that is still
  // held, such as the keys of the run, therefore stays part of the next peak.
  std::ofstream("/proc/self/clear_refs") << "5";
}

long CurrentKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// The input both sides share: they insert the same keys in the same order and look up the same
// ones, so their times can be compared.
struct Work {
  int count = 0;
  std::vector<char> keys;    // count x 15 bytes
  std::vector<int> lookups;  // indexes into keys
  // The 15 bytes have no terminator, so a caller must pass kKeyLength along with the pointer.
  const char* KeyData(int i) const { return &keys[static_cast<size_t>(i) * kKeyLength]; }
};

Work MakeWork(int count) {
  Work w;
  w.count = count;
  // The fixed seed makes runs with the same count work on identical keys and lookups.
  std::mt19937_64 rng(4711);
  // About one key in five repeats an earlier one.
  int distinct = std::max(1, count * 4 / 5);
  std::vector<char> pool(static_cast<size_t>(distinct) * kKeyLength);
  for (char& c : pool) c = static_cast<char>('A' + rng() % 26);
  w.keys.resize(static_cast<size_t>(count) * kKeyLength);
  for (int i = 0; i < count; ++i) {
    // Each pool key is used once before any is repeated. For a count of 10, distinct is 8:
    // positions 0 to 7 take pool keys 0 to 7, and positions 8 and 9 each repeat one of those
    // eight.
    size_t from = static_cast<size_t>(i < distinct ? i : rng() % distinct) * kKeyLength;
    std::memcpy(&w.keys[static_cast<size_t>(i) * kKeyLength], &pool[from], kKeyLength);
  }
  // Without this step all the repeats would sit at the end of the insertion order.
  for (int i = count - 1; i > 0; --i) {  // shuffle the key order
    int j = static_cast<int>(rng() % (i + 1));
    std::swap_ranges(&w.keys[static_cast<size_t>(i) * kKeyLength],
                     &w.keys[static_cast<size_t>(i) * kKeyLength] + kKeyLength,
                     &w.keys[static_cast<size_t>(j) * kKeyLength]);
  }
  w.lookups.resize(count);
  // Lookups are positions in the key list, not new random keys, so each one asks for a key that
  // was inserted.
  for (int& l : w.lookups) l = static_cast<int>(rng() % count);
  return w;
}

void FillRecord(uint8_t* rec, int i) {
  std::memset(rec, 0, 4);  // belongs to the record manager
  // The content varies with the record index and wraps at 256: for record 10, byte 4 is 310 + 4 =
  // 314, stored as 58.
  for (int b = 4; b < kRecordLength; ++b) rec[b] = static_cast<uint8_t>(i * 31 + b);
}

// The times are seconds for a whole phase, not per operation. The buffers field stays 0 for
// SQLite, which has no such figure here.
struct Times {
  double insert = 0, lookup = 0, step = 0;
  long peakKb = 0;
  int32_t buffers = 0;
};

// Reads the record manager's global status, so it must follow the call it reports on before
// another call replaces that status.
bool Check(const char* what) {
  if (recordmgr::rmOk) return true;
  std::fprintf(stderr, "%s failed: %d (DOS error %d, function %04X)\n", what, recordmgr::rmError,
               recordmgr::rmDosError, recordmgr::rmDosFunction);
  return false;
}

bool RunEngine(const Work& w, const std::string& dir, int32_t heapReserve, uint16_t ems, Times& t) {
  using namespace recordmgr;
  UseDosCommit = false;
  ResetPeak();
  int32_t result = StartRecordManager(kSingleUser, heapReserve, ems);
  if (!Check("StartRecordManager")) return false;
  // The result carries two counts in its 16-bit halves, and the pool is their sum: 0x012C0005
  // would give 5 + 300 = 305.
  t.buffers = (result & 0xFFFF) + (result >> 16);
  std::string name = dir + "/RMBENCH";
  CreateTable(name, kRecordLength, 1, MakeKeyDefs({{kKeyLength, true}}));
  if (!Check("CreateTable")) return false;
  TableHandle table;
  OpenTable(table, name);
  if (!Check("OpenTable")) return false;

  uint8_t rec[kRecordLength];
  auto start = Clock::now();
  for (int i = 0; i < w.count; ++i) {
    FillRecord(rec, i);
    int32_t n;
    InsertRecord(table, n, rec);
    InsertKey(table, 1, n, std::string_view(w.KeyData(i), kKeyLength));
    if (!rmOk) return Check("insert");
  }
  // The flush is counted in the insert time, as the COMMIT is on the SQLite side.
  FlushTable(table);
  if (!Check("FlushTable")) return false;
  t.insert = Seconds(start);

  start = Clock::now();
  int64_t sum = 0;
  for (int i = 0; i < w.count; ++i) {
    int32_t n;
    LocateKey(table, 1, n, std::string_view(w.KeyData(w.lookups[i]), kKeyLength));
    if (!rmOk) return Check("LocateKey");
    sum += n;
  }
  t.lookup = Seconds(start);

  start = Clock::now();
  RewindKey(table, 1);
  std::string key;
  int32_t n = 0;
  int steps = 0;
  while (true) {
    StepKeyForward(table, 1, n, key);
    if (!rmOk) break;
    ++steps;
  }
  t.step = Seconds(start);
  // The loop above stops on any error, so only the end-of-key code together with one step per
  // inserted entry, repeats included, counts as success.
  if (rmError != kEndOfKey || steps != w.count) {
    std::fprintf(stderr, "step: %d entries, code %d\n", steps, rmError);
    return false;
  }
  CloseTable(table);
  if (!Check("CloseTable")) return false;
  // The high-water mark does not fall when memory is freed, so reading it after the close still
  // covers the whole run.
  t.peakKb = PeakKb();
  StopRecordManager();
  EraseTableFiles(name);
  std::printf("  (lookup checksum %lld)\n", static_cast<long long>(sum));
  return true;
}

bool Sql(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s: %s\n", sql, err ? err : "?");
    sqlite3_free(err);
    return false;
  }
  return true;
}

bool RunSqlite(const Work& w, const std::string& dir, Times& t) {
  std::string path = dir + "/rmbench.sqlite";
  // A file left by an interrupted run would make the CREATE TABLE below fail.
  std::filesystem::remove(path);
  ResetPeak();
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  // The index exists before the first insertion, so its upkeep is part of the insert time, just as
  // InsertKey is for the record manager.
  if (!Sql(db, "PRAGMA synchronous=OFF") ||
      !Sql(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, k TEXT, data BLOB)") ||
      !Sql(db, "CREATE INDEX tk ON t(k)"))
    return false;
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t(k, data) VALUES(?, ?)", -1, &ins, nullptr);
  uint8_t rec[kRecordLength];
  auto start = Clock::now();
  // One transaction spans all insertions; otherwise each row would be committed by itself and the
  // commits would dominate the figure.
  Sql(db, "BEGIN");
  for (int i = 0; i < w.count; ++i) {
    FillRecord(rec, i);
    // SQLITE_STATIC means SQLite makes no copy, so the key and the record must stay unchanged
    // until the step is done. The explicit length is needed because the keys have no terminator.
    sqlite3_bind_text(ins, 1, w.KeyData(i), kKeyLength, SQLITE_STATIC);
    sqlite3_bind_blob(ins, 2, rec, kRecordLength, SQLITE_STATIC);
    if (sqlite3_step(ins) != SQLITE_DONE) return false;
    // A statement must be reset before new values can be bound to it.
    sqlite3_reset(ins);
  }
  Sql(db, "COMMIT");
  t.insert = Seconds(start);
  sqlite3_finalize(ins);

  sqlite3_stmt* find = nullptr;
  // LIMIT 1 stops at the first match, since a repeated key has several rows and LocateKey also
  // yields one record number.
  sqlite3_prepare_v2(db, "SELECT id FROM t WHERE k = ? LIMIT 1", -1, &find, nullptr);
  start = Clock::now();
  int64_t sum = 0;
  for (int i = 0; i < w.count; ++i) {
    sqlite3_bind_text(find, 1, w.KeyData(w.lookups[i]), kKeyLength, SQLITE_STATIC);
    if (sqlite3_step(find) != SQLITE_ROW) return false;
    sum += sqlite3_column_int64(find, 0);
    sqlite3_reset(find);
  }
  t.lookup = Seconds(start);
  sqlite3_finalize(find);

  sqlite3_stmt* scan = nullptr;
  // Entries of the index on k also hold the row id, which is what id is, so this order needs
  // neither a sort nor the table itself.
  sqlite3_prepare_v2(db, "SELECT k, id FROM t ORDER BY k, id", -1, &scan, nullptr);
  start = Clock::now();
  int steps = 0;
  std::string key;
  while (sqlite3_step(scan) == SQLITE_ROW) {
    // The text pointer is valid only until the next step. Copying it also matches the engine's
    // loop, which receives each key in a string.
    key.assign(reinterpret_cast<const char*>(sqlite3_column_text(scan, 0)),
               static_cast<size_t>(sqlite3_column_bytes(scan, 0)));
    ++steps;
  }
  t.step = Seconds(start);
  sqlite3_finalize(scan);
  sqlite3_close(db);
  t.peakKb = PeakKb();
  std::filesystem::remove(path);
  std::printf("  (lookup checksum %lld, %d rows stepped)\n", static_cast<long long>(sum), steps);
  return steps == w.count;
}

void PrintTimes(const char* label, const Times& t, int count) {
  std::printf(
      "%-34s insert %7.3f s  lookup %7.3f s  step %7.3f s  (%.2f / %.2f / %.2f us per op)\n", label,
      t.insert, t.lookup, t.step, t.insert * 1e6 / count, t.lookup * 1e6 / count,
      t.step * 1e6 / count);
}

// The insert figure is engine time over SQLite time, so smaller is better; the other two are
// inverted into speeds. With inserts of 2 s against 4 s it prints 0.50, and with lookups of 1 s
// against 3 s it prints 3.00.
void PrintRatios(const char* label, const Times& e, const Times& s) {
  std::printf(
      "%-34s insert time %.2f x SQLite's (target <= 0.7)   lookups %.2f x SQLite's speed "
      "(target >= 2)   step %.2f x SQLite's speed (target >= 2)\n",
      label, e.insert / s.insert, s.lookup / e.lookup, s.step / e.step);
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 1000000;
  std::string dir = argc > 2 ? argv[2] : "/tmp";
  // atoi gives 0 for text that is not a number, so that ends here too. The count must be positive
  // because it is used as a modulus and a divisor later.
  if (count < 1) {
    std::fprintf(stderr, "usage: recordmgr_bench [COUNT] [DIRECTORY]\n");
    return 2;
  }
  std::printf(
      "record manager vs SQLite %s: %d random %d-character keys with duplicates, "
      "%d-byte records, files in %s\n",
      sqlite3_libversion(), count, kKeyLength, kRecordLength, dir.c_str());
  Work w = MakeWork(count);
  // Taken after the work is built, so the growth printed for each run leaves out the keys and
  // lookups.
  long baseKb = CurrentKb();
  std::printf("memory before the runs: %ld KB resident, of which the keys of the run %zu KB\n",
              baseKb, w.keys.size() / 1024);

  Times pool300, poolPatient, pooldefault, sqlite;
  // Smallest first: the peak figures only grow.
  if (!RunEngine(w, dir, 1 << 30, 300, pool300)) return 1;
  PrintTimes("record manager, 300 buffers", pool300, count);
  std::printf("  peak %ld KB resident (%+ld KB over the start), %d buffers\n", pool300.peakKb,
              pool300.peakKb - baseKb, pool300.buffers);
  // The patient database's default: 5000 buffers on the heap.
  const int32_t reservePatient =
      recordmgr::kHostHeapBytes - 5000 * (recordmgr::kPageBufferBytes + 25) - 1;
  // The reserve is the heap less 5000 buffers at kPageBufferBytes + 25 bytes each, less one more
  // byte, which leaves one byte more than those buffers need.
  if (!RunEngine(w, dir, reservePatient, 0, poolPatient)) return 1;
  PrintTimes("record manager, 5000 buffers (patient db)", poolPatient, count);
  std::printf("  peak %ld KB resident (%+ld KB over the start), %d buffers\n", poolPatient.peakKb,
              poolPatient.peakKb - baseKb, poolPatient.buffers);
  if (!RunEngine(w, dir, 0, 0, pooldefault)) return 1;
  PrintTimes("record manager, default pool", pooldefault, count);
  std::printf("  peak %ld KB resident (%+ld KB over the start), %d buffers\n", pooldefault.peakKb,
              pooldefault.peakKb - baseKb, pooldefault.buffers);
  if (!RunSqlite(w, dir, sqlite)) return 1;
  PrintTimes("SQLite (default cache)", sqlite, count);
  std::printf("  peak %ld KB resident (%+ld KB over the start)\n", sqlite.peakKb,
              sqlite.peakKb - baseKb);
  PrintRatios("ratios, 300 buffers:", pool300, sqlite);
  PrintRatios("ratios, 5000 buffers:", poolPatient, sqlite);
  PrintRatios("ratios, default pool:", pooldefault, sqlite);
  return 0;
}
