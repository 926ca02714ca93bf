// Several stations on one table against SQLite with several writers, in one
// run: one station alone, then 4 station processes together, each inserting
// records with two keys into one shared table, every insertion under its
// own write lock; then SQLite from 4 processes (WAL, one row per
// transaction, synchronous off). Prints inserts per second, the ratio, and
// where one write-lock, insert, release cycle spends its time.
//
//   multiuser_bench [COUNT] [DIRECTORY] [--calls]
//
// COUNT is the insertions per station (default 20000), DIRECTORY where the
// tables go (default /tmp). --calls runs the 4 stations once more, untimed,
// counting their DOS calls (a call routine of their own would slow the
// timed run). Neither side forces data to disk. The stations
// retry a held lock every millisecond (RetryDelayMs 1; the DOS program's 50
// would leave a waiting station idle for 50 ms after a lock that is held for
// microseconds), as SQLite's busy handler retries after 1 ms at first.
#include <signal.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "recordmgr/recordmgr.h"

namespace {

namespace rm = recordmgr;
namespace dos = platform::dos;
using Clock = std::chrono::steady_clock;

// Also the size of the blob SQLite stores, so both sides write 64 data bytes per row. It must stay
// at least 28, because the second key ends at offset 28 of the record.
constexpr int kRecordLength = 64;
constexpr int kStations = 4;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Two digits of station and nine of counter give exactly 12 characters, the length
// CreateEngineTable declares for key 1: station 3, i 41 gives S03000000041. The station prefix
// keeps the keys of parallel stations distinct, which SQLite's UNIQUE column needs.
std::string Key1(int station, int i) {
  char text[32];
  std::snprintf(text, sizeof text, "S%02d%09d", station % 100, i);
  return text;
}
// Draws from 00000000 to 00049999, so values repeat, and must once a run inserts more than 50000
// rows. The eight digits fill key 2 exactly.
std::string Key2(std::mt19937& rng) {
  char text[16];
  std::snprintf(text, sizeof text, "%08u", static_cast<unsigned>(rng() % 50000));
  return text;
}

// Times are seconds summed over all cycles of one station; main divides them by the count.
// conflicts counts refused attempts, those of opening the table included.
struct Phases {
  double lock = 0, record = 0, keys = 0, release = 0;
  int64_t conflicts = 0;
};

// The outcome of call is read from the engine's rmOk, so call must end with the engine operation
// to be judged. Only a busy error is tried again; another error, or 100000 refusals, returns false
// with the engine's error variables still describing the last attempt.
template <typename F>
bool Retried(F call, Phases& p) {
  for (int i = 0; i < 100000; ++i) {
    call();
    if (rm::rmOk) return true;
    if (rm::ErrorClassOf() != rm::ErrorClass::kBusy) return false;
    ++p.conflicts;
  }
  return false;
}

// One station's insertions; with phases, each step is timed on its own.
bool RunStationSteps(const std::string& name, int station, int count, Phases* phases);
// Reports the error variables before any further engine call can change them.
bool RunStation(const std::string& name, int station, int count, Phases* phases) {
  if (RunStationSteps(name, station, count, phases)) return true;
  std::fprintf(stderr, "station %d: failed with %d (DOS function %04X, error %d)\n", station,
               rm::rmError, rm::rmDosFunction, rm::rmDosError);
  return false;
}
// Expects the table to exist already. A failing step returns at once with the table open and the
// engine started, so the caller has to end the process instead of beginning another run.
bool RunStationSteps(const std::string& name, int station, int count, Phases* phases) {
  rm::SetStationNumber(station);
  rm::RetryDelayMs = 1;
  // The counterpart of synchronous=OFF in SqliteOpen; changing one without the other makes the
  // comparison uneven.
  rm::UseDosCommit = false;
  rm::StartRecordManager(rm::kPresetStation, 0, 0);
  if (!rm::rmOk) return false;
  rm::TableHandle t = nullptr;
  Phases local;
  Phases& p = phases ? *phases : local;
  // Another station opening at the same moment holds the gate.
  if (!Retried([&] { rm::OpenTable(t, name, false, false, false, true); }, p)) return false;
  // Seeding with the station number gives the same sequence of second keys in every run, and
  // RunSqlite seeds alike, so both sides insert equal keys.
  std::mt19937 rng(static_cast<unsigned>(station));
  uint8_t rec[kRecordLength] = {};
  for (int i = 0; i < count; ++i) {
    std::string k1 = Key1(station, i);
    std::string k2 = Key2(rng);
    // Key 1 fills bytes 4 to 15 and key 2 bytes 20 to 27, without a terminating zero; the other
    // bytes stay zero.
    std::memcpy(rec + 4, k1.data(), k1.size());
    std::memcpy(rec + 20, k2.data(), k2.size());
    // The keys are built before the clock is read, so their cost is in the whole run's time but in
    // none of the four phases. Waiting for a held lock counts as lock time.
    auto t0 = Clock::now();
    if (!Retried([&] { rm::WriteLockTable(t); }, p)) return false;
    auto t1 = Clock::now();
    // Carries the record's number from InsertRecord to both InsertKey calls, which is why the
    // record goes in before its keys.
    int32_t r = 0;
    rm::InsertRecord(t, r, rec);
    if (!rm::rmOk) return false;
    auto t2 = Clock::now();
    rm::InsertKey(t, 1, r, k1);
    // Skipped when the first key failed, so that the check below covers both calls and the first
    // error is not overwritten.
    if (rm::rmOk) rm::InsertKey(t, 2, r, k2);
    if (!rm::rmOk) return false;
    auto t3 = Clock::now();
    rm::ReleaseTable(t);
    if (!rm::rmOk) return false;
    auto t4 = Clock::now();
    if (phases) {
      p.lock += std::chrono::duration<double>(t1 - t0).count();
      p.record += std::chrono::duration<double>(t2 - t1).count();
      p.keys += std::chrono::duration<double>(t3 - t2).count();
      p.release += std::chrono::duration<double>(t4 - t3).count();
    }
  }
  rm::CloseTable(t);
  // Taken before the engine is stopped, so the result is that of closing the table.
  bool ok = rm::rmOk;
  rm::StopRecordManager();
  return ok;
}

void CreateEngineTable(const std::string& name) {
  rm::StartRecordManager(rm::kSingleUser, 0, 0);
  rm::CreateTable(name, kRecordLength, 2, rm::MakeKeyDefs({{12, false}, {8, true}}));
  rm::StopRecordManager();
}

// Each insertion must have left one live record and one entry in each key, repeated second keys
// included: 4 stations of 20000 must give 80000 three times. The counts are read only if the table
// opened.
bool CheckEngineTable(const std::string& name, int expected) {
  rm::StartRecordManager(rm::kSingleUser, 0, 0);
  rm::TableHandle t = nullptr;
  rm::OpenTable(t, name, true, false, false, false);
  bool ok = rm::rmOk && rm::LiveRecordCount(t) == expected && rm::KeyEntryCount(t, 1) == expected &&
            rm::KeyEntryCount(t, 2) == expected;
  rm::CloseTable(t);
  rm::StopRecordManager();
  return ok;
}

// ---- SQLite ----

bool SqliteExec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", error ? error : "?");
    sqlite3_free(error);
    return false;
  }
  return true;
}

sqlite3* SqliteOpen(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return nullptr;
  // A blocked writer waits up to 60 seconds inside sqlite3_step before it sees SQLITE_BUSY. This
  // setting and synchronous belong to the connection, so each process needs them anew.
  sqlite3_busy_timeout(db, 60000);
  SqliteExec(db, "PRAGMA synchronous=OFF");
  return db;
}

// Opens its own connection because one must not be carried across a fork. With no BEGIN, each step
// commits as its own transaction.
bool RunSqlite(const std::string& path, int station, int count) {
  sqlite3* db = SqliteOpen(path);
  if (!db) return false;
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t (k1, k2, data) VALUES (?, ?, ?)", -1, &insert, nullptr);
  std::mt19937 rng(static_cast<unsigned>(station));
  uint8_t rec[kRecordLength] = {};
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    std::string k1 = Key1(station, i);
    std::string k2 = Key2(rng);
    // SQLite copies the key texts, as the strings die with each pass; rec outlives the statement
    // and can be bound without a copy.
    sqlite3_bind_text(insert, 1, k1.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, k2.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 3, rec, kRecordLength, SQLITE_STATIC);
    int rc;
    while ((rc = sqlite3_step(insert)) == SQLITE_BUSY) sqlite3_reset(insert);
    ok = rc == SQLITE_DONE;
    // A statement that has been stepped must be reset before new values can be bound to it.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return ok;
}

// Runs `work` in `processes` child processes started together; returns the
// wall time, or a negative figure when a child failed.
template <typename F>
double InProcesses(int processes, F work) {
  // The pipe is the starting gate: nothing is ever written to it, and the children block in read
  // until every write end is closed.
  int gate[2];
  if (pipe(gate) != 0) return -1;
  std::vector<pid_t> children;
  for (int s = 1; s <= processes; ++s) {
    pid_t pid = fork();
    if (pid == 0) {
      // A child that kept its copy of the write end would hold the gate shut for itself and the
      // others.
      close(gate[1]);
      char c;
      if (read(gate[0], &c, 1) < 0) _exit(3);
      // _exit leaves out the flushing of stdio buffers inherited from the parent; otherwise the
      // heading, if still buffered, could be printed once per child.
      _exit(work(s) ? 0 : 1);
    }
    children.push_back(pid);
  }
  close(gate[0]);
  // Forking is left out of the time, but each child's opening and closing of its table or database
  // is in it, up to the exit of the last one.
  auto start = Clock::now();
  close(gate[1]);
  bool ok = true;
  for (pid_t pid : children) {
    int status = 0;
    // Every child is waited for even after one has failed, so none still uses the files when the
    // caller goes on.
    waitpid(pid, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  double seconds = Seconds(start);
  return ok ? seconds : -1;
}

void RemoveTable(const std::string& base) {
  for (const char* ext : {".DAT", ".IX", ".DIA", ".db", ".db-wal", ".db-shm"})
    std::filesystem::remove(base + ext);
}

// DOS calls by function (AH) of the stations of one run, shared with the
// processes that make them.
struct CallCounts {
  std::array<std::atomic<int64_t>, 256> byFunction;
  std::atomic<int64_t> conflicts;
};

// Leaves out functions called less than about once in ten inserts. With 80000 inserts, 160000
// calls at index 0x5C print as "5C00h 2.0".
void PrintCalls(const char* label, const std::array<int64_t, 256>& calls, int64_t inserts) {
  std::printf("  %s:", label);
  for (int fn = 0; fn < 256; ++fn)
    if (calls[fn] >= inserts / 10)
      std::printf(" %02X00h %.1f", fn, static_cast<double>(calls[fn]) / inserts);
  std::printf("\n");
}

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: multiuser_bench [COUNT] [DIRECTORY] [--calls]\n"
               "  COUNT      insertions per station (default 20000)\n"
               "  DIRECTORY  where the tables go (default /tmp)\n"
               "  --calls    count the DOS calls of 4 stations in one more, untimed, run\n");
}

}  // namespace

int main(int argc, char** argv) {
  int count = 20000;
  std::string dir = "/tmp";
  bool countCalls = false;
  // Arguments are taken by place, so a directory can only follow a count.
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    }
    if (a == "--calls") {
      countCalls = true;
    } else if (positional == 0 && !a.empty() && a[0] != '-') {
      char* end = nullptr;
      long n = std::strtol(a.c_str(), &end, 10);
      // Rejects trailing text such as 12x. The upper limit keeps count * kStations, at most 40
      // million, within an int and the counter within Key1's nine digits.
      if (*end != '\0' || n < 1 || n > 10000000) {
        std::fprintf(stderr, "multiuser_bench: COUNT must be a number from 1 to 10000000: %s\n",
                     a.c_str());
        return 2;
      }
      count = static_cast<int>(n);
      ++positional;
    } else if (positional == 1 && !a.empty() && a[0] != '-') {
      dir = a;
      ++positional;
    } else {
      std::fprintf(stderr, "multiuser_bench: unexpected argument: %s\n", a.c_str());
      Usage(stderr);
      return 2;
    }
  }
  if (!std::filesystem::is_directory(dir)) {
    std::fprintf(stderr, "multiuser_bench: not a directory: %s\n", dir.c_str());
    return 2;
  }
  // The process number keeps simultaneous runs in one directory apart.
  std::string base = dir + "/mubench-" + std::to_string(getpid());
  std::string name = base;
  std::printf("multi-user insertions: %d per station, records of %d bytes with two keys\n", count,
              kRecordLength);

  // One station alone, its cycle timed step by step, and its DOS calls counted.
  RemoveTable(base);
  CreateEngineTable(name);
  Phases phases;
  std::map<uint16_t, int64_t> calls;
  auto start = Clock::now();
  bool ok;
  {
    // Passes each call on unchanged and files it under AH alone, 3D02h under 3D00h. The scope ends
    // before CheckEngineTable, whose calls would otherwise be counted too.
    dos::ScopedCallRoutine counter([&](const dos::Call& c) {
      ++calls[static_cast<uint16_t>(c.function & 0xFF00)];
      return dos::HostCall(c);
    });
    ok = RunStation(name, 1, count, &phases);
  }
  double alone = Seconds(start);
  if (!ok || !CheckEngineTable(name, count)) {
    std::fprintf(stderr, "one station: failed\n");
    return 1;
  }
  double aloneRate = count / alone;

  RemoveTable(base);
  CreateEngineTable(name);
  double together =
      InProcesses(kStations, [&](int s) { return RunStation(name, s, count, nullptr); });
  if (together < 0 || !CheckEngineTable(name, count * kStations)) {
    std::fprintf(stderr, "4 stations: failed\n");
    return 1;
  }
  double togetherRate = count * kStations / together;

  std::array<int64_t, 256> stationCalls{};
  int64_t stationConflicts = 0;
  if (countCalls) {
    // Mapped shared and before the fork, so that the children's additions reach the parent;
    // ordinary memory would be copied into each child.
    void* shared = mmap(nullptr, sizeof(CallCounts), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
      std::perror("multiuser_bench: mmap");
      return 1;
    }
    auto* counts = new (shared) CallCounts{};
    RemoveTable(base);
    CreateEngineTable(name);
    double counted = InProcesses(kStations, [&](int s) {
      // Counts are gathered privately and added to the shared totals once at the end, so the
      // stations do not contend for the counters at each call.
      std::array<int64_t, 256> mine{};
      Phases p;
      bool done;
      {
        dos::ScopedCallRoutine counter([&](const dos::Call& c) {
          ++mine[c.function >> 8];
          return dos::HostCall(c);
        });
        done = RunStation(name, s, count, &p);
      }
      for (int fn = 0; fn < 256; ++fn) counts->byFunction[fn] += mine[fn];
      counts->conflicts += p.conflicts;
      return done;
    });
    if (counted < 0 || !CheckEngineTable(name, count * kStations)) {
      std::fprintf(stderr, "4 stations, counted: failed\n");
      return 1;
    }
    for (int fn = 0; fn < 256; ++fn) stationCalls[fn] = counts->byFunction[fn];
    stationConflicts = counts->conflicts;
    munmap(shared, sizeof(CallCounts));
  }

  RemoveTable(base);
  std::string db = base + ".db";
  {
    // WAL mode is stored in the database file, so setting it once here serves all writers. UNIQUE
    // and t_k2 give two indexes, matching the engine's two keys.
    sqlite3* h = SqliteOpen(db);
    if (!h || !SqliteExec(h, "PRAGMA journal_mode=WAL") ||
        !SqliteExec(h,
                    "CREATE TABLE t (id INTEGER PRIMARY KEY, k1 TEXT UNIQUE, k2 TEXT, data BLOB);"
                    "CREATE INDEX t_k2 ON t (k2)")) {
      std::fprintf(stderr, "sqlite: set-up failed\n");
      return 1;
    }
    sqlite3_close(h);
  }
  double sqlite = InProcesses(kStations, [&](int s) { return RunSqlite(db, s, count); });
  if (sqlite < 0) {
    std::fprintf(stderr, "sqlite: failed\n");
    return 1;
  }
  double sqliteRate = count * kStations / sqlite;
  RemoveTable(base);

  std::printf("  engine, 1 station          %10.0f inserts/s\n", aloneRate);
  std::printf("  engine, %d stations         %10.0f inserts/s\n", kStations, togetherRate);
  std::printf("  SQLite, %d processes (WAL)  %10.0f inserts/s\n", kStations, sqliteRate);
  std::printf("  ratio engine / SQLite with %d writers: %.2fx (target >= 1.5x)\n", kStations,
              togetherRate / sqliteRate);
  // A mean over the whole run: 20000 insertions in 0.5 s give 25 us. Opening, closing and key
  // building are included, so the four phases add up to less.
  std::printf("one cycle alone (write lock, record, two keys, release): %.1f us\n",
              alone / count * 1e6);
  std::printf("  write lock %.1f us, record %.1f us, keys %.1f us, release %.1f us\n",
              phases.lock / count * 1e6, phases.record / count * 1e6, phases.keys / count * 1e6,
              phases.release / count * 1e6);
  std::printf("  DOS calls per cycle:");
  for (const auto& [fn, n] : calls)
    if (n >= count / 10) std::printf(" %04Xh %.1f", fn, static_cast<double>(n) / count);
  std::printf("\n");
  if (countCalls) {
    const int64_t inserts = int64_t{count} * kStations;
    std::printf("%d stations, per insert (untimed run):\n", kStations);
    PrintCalls("DOS calls", stationCalls, inserts);
    std::printf("  lock refused and tried again: %.2f\n",
                static_cast<double>(stationConflicts) / inserts);
  }
  return 0;
}
