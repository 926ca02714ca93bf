// rmstation: one station of the multi-process tests. Each command opens a
// table as one station, does its part and reports on standard output.
//
//   rmstation work NAME STATION OPS STATIONS
//       inserts and removes records and keys as the station plan says, each
//       change under its own write lock; prints DONE, waits for a line on
//       standard input, then looks up every key of every station's plan
//       under a read lock and prints SEEN with the number of keys wrong.
//   rmstation insertkey NAME STATION KEYNR RECNO TEXT
//       one key entry under the write lock.
//   rmstation batches NAME STATION COUNT ROUNDS
//       ROUNDS times: COUNT records and their key 1 entries under one write
//       lock, released, then RELEASED; then reads a line with the number of
//       records station 1 has stored, reads them under a read lock and
//       prints SEEN with the number wrong.
//   rmstation findkey NAME STATION KEYNR TEXT
//       looks TEXT up in key KEYNR under a read lock; prints FOUND with its
//       record number and the key's entry count, or MISSING with the count.
//   rmstation crash NAME plain|journal|shared START
//       inserts records and their key 1 entries (serials from START) until
//       it is killed, printing each serial once done: on an unshared table,
//       or (shared) as station 3 on a shared one, each record under its own
//       write lock and printed once the lock is released.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "recordmgr/recordmgr.h"
#include "recordmgr/station_plan.h"

namespace rm = recordmgr;
using recordmgr::testing::kPlanRecordLength;

namespace {

std::mt19937 rng{static_cast<unsigned>(getpid())};

// Repeats a call while another station holds the table.
template <typename F>
bool Retried(F call) {
  for (int i = 0; i < 2000; ++i) {
    call();
    if (rm::rmOk) return true;
    if (rm::ErrorClassOf() != rm::ErrorClass::kBusy) return false;
    usleep(200 + rng() % 2000);
  }
  return false;
}

int Fail(const char* what) {
  std::printf("FAIL %s %d\n", what, rm::rmError);
  std::fflush(stdout);
  return 1;
}

bool Start(int kind, int station) {
  rm::SetStationNumber(station);
  // A pool of about 64 buffers: enough for the test tables, quick to set up.
  int32_t reserve = rm::kHostHeapBytes - 64 * (rm::kPageBufferBytes + 25) - 1;
  rm::StartRecordManager(static_cast<uint8_t>(kind), reserve, 0);
  return rm::rmOk;
}

void FillRecord(uint8_t* rec, const std::string& key, const std::string& group) {
  std::memset(rec, ' ', kPlanRecordLength);
  std::memset(rec, 0, 4);
  std::memcpy(rec + 4, key.data(), key.size());
  std::memcpy(rec + 20, group.data(), group.size());
}

// A record of group G under key 1: null, or the step that failed.
const char* InsertGroupRecord(rm::TableHandle t, uint8_t* rec, const std::string& key) {
  FillRecord(rec, key, "G");
  int32_t recNo = 0;
  rm::InsertRecord(t, recNo, rec);
  if (!rm::rmOk) return "insert record";
  rm::InsertKey(t, 1, recNo, key);
  if (!rm::rmOk) return "insert key";
  return nullptr;
}

// Plan step `i` of `station`: its record and both keys under one write
// lock; null, or the step that failed.
const char* AddPlanRecord(rm::TableHandle t, int station, int i, uint8_t* rec, int32_t& recNo) {
  using namespace recordmgr::testing;
  const std::string key = PlanKey(station, i);
  FillRecord(rec, key, PlanGroup(i));
  if (!Retried([&] { rm::WriteLockTable(t); })) return "lock";
  rm::InsertRecord(t, recNo, rec);
  if (!rm::rmOk) return "insert record";
  rm::InsertKey(t, 1, recNo, key);
  if (!rm::rmOk) return "insert key 1";
  rm::InsertKey(t, 2, recNo, PlanGroup(i));
  if (!rm::rmOk) return "insert key 2";
  rm::ReleaseTable(t);
  if (!rm::rmOk) return "release";
  return nullptr;
}

// Takes plan step `j`'s record and keys away again under one write lock.
const char* RemovePlanRecord(rm::TableHandle t, int station, int j, int32_t recNo) {
  using namespace recordmgr::testing;
  if (!Retried([&] { rm::WriteLockTable(t); })) return "lock";
  rm::RemoveKey(t, 1, recNo, PlanKey(station, j));
  if (!rm::rmOk) return "remove key 1";
  rm::RemoveKey(t, 2, recNo, PlanGroup(j));
  if (!rm::rmOk) return "remove key 2";
  rm::EraseRecord(t, recNo);
  if (!rm::rmOk) return "erase";
  rm::ReleaseTable(t);
  if (!rm::rmOk) return "release";
  return nullptr;
}

// Reads under a read lock keep this station's pages cached.
const char* FindOwnKey(rm::TableHandle t, int station, int i, int32_t recNo) {
  if (!Retried([&] { rm::ReadLockTable(t); })) return "read lock";
  int32_t r = 0;
  rm::LocateKey(t, 1, r, recordmgr::testing::PlanKey(station, i));
  if (!rm::rmOk || r != recNo) return "own key";
  rm::ReleaseTable(t);
  return nullptr;
}

// How many keys of every station's plan are not as the plan leaves them;
// -1 when a lookup fails outright.
int WrongPlanKeys(rm::TableHandle t, int ops, int stations) {
  using namespace recordmgr::testing;
  uint8_t rec[kPlanRecordLength];
  int wrong = 0;
  for (int s = 1; s <= stations; ++s) {
    for (int i = 0; i < ops; ++i) {
      int32_t r = 0;
      rm::LocateKey(t, 1, r, PlanKey(s, i));
      bool found = rm::rmOk;
      if (!found && rm::rmError != rm::kKeyNotFound) return -1;
      if (found != PlanKept(i, ops)) {
        ++wrong;
        continue;
      }
      if (!found) continue;
      rm::ReadRecord(t, r, rec);
      if (!rm::rmOk || std::memcmp(rec + 4, PlanKey(s, i).data(), 10) != 0) ++wrong;
    }
  }
  return wrong;
}

int Work(const std::string& name, int station, int ops, int stations) {
  using namespace recordmgr::testing;
  if (!Start(rm::kPresetStation, station)) return Fail("start");
  rm::TableHandle t = nullptr;
  // Another station opening at the same moment holds the gate.
  if (!Retried([&] { rm::OpenTable(t, name, false, false, false, true); })) return Fail("open");
  std::vector<int32_t> recNos(static_cast<size_t>(ops), 0);
  uint8_t rec[kPlanRecordLength];
  for (int i = 0; i < ops; ++i) {
    if (const char* failed = AddPlanRecord(t, station, i, rec, recNos[i])) return Fail(failed);
    if (PlanRemovesEarlier(i) && i >= 2) {
      if (const char* failed = RemovePlanRecord(t, station, i - 2, recNos[i - 2]))
        return Fail(failed);
    }
    if (i % 8 == 5) {
      if (const char* failed = FindOwnKey(t, station, i, recNos[i])) return Fail(failed);
    }
  }
  std::printf("DONE\n");
  std::fflush(stdout);
  std::string line;
  std::getline(std::cin, line);
  if (!Retried([&] { rm::ReadLockTable(t); })) return Fail("read lock");
  const int wrong = WrongPlanKeys(t, ops, stations);
  if (wrong < 0) return Fail("lookup");
  rm::ReleaseTable(t);
  rm::CloseTable(t);
  if (!rm::rmOk) return Fail("close");
  std::printf("SEEN %d\n", wrong);
  std::fflush(stdout);
  return wrong == 0 ? 0 : 1;
}

// Counts the records of `station`'s first `count` plan keys that cannot be
// found or read back; -1 when a lookup fails outright.
int WrongRecords(rm::TableHandle t, int station, int count) {
  using recordmgr::testing::PlanKey;
  int wrong = 0;
  uint8_t rec[kPlanRecordLength];
  for (int i = 0; i < count; ++i) {
    int32_t r = 0;
    const std::string key = PlanKey(station, i);
    rm::LocateKey(t, 1, r, key);
    if (!rm::rmOk && rm::rmError != rm::kKeyNotFound) return -1;
    if (rm::rmOk) rm::ReadRecord(t, r, rec);
    if (!rm::rmOk || std::memcmp(rec + 4, key.data(), key.size()) != 0) ++wrong;
  }
  return wrong;
}

int Batches(const std::string& name, int station, int count, int rounds) {
  using namespace recordmgr::testing;
  if (!Start(rm::kPresetStation, station)) return Fail("start");
  rm::TableHandle t = nullptr;
  if (!Retried([&] { rm::OpenTable(t, name, false, false, false, true); })) return Fail("open");
  uint8_t rec[kPlanRecordLength];
  int stored = 0;
  for (int round = 0; round < rounds; ++round) {
    if (!Retried([&] { rm::WriteLockTable(t); })) return Fail("lock");
    for (int i = 0; i < count; ++i, ++stored) {
      if (const char* failed = InsertGroupRecord(t, rec, PlanKey(station, stored)))
        return Fail(failed);
    }
    rm::ReleaseTable(t);
    if (!rm::rmOk) return Fail("release");
    std::printf("RELEASED %d\n", round);
    std::fflush(stdout);
    std::string line;
    if (!std::getline(std::cin, line)) return Fail("no answer");
    if (!Retried([&] { rm::ReadLockTable(t); })) return Fail("read lock");
    const int wrong = WrongRecords(t, 1, std::atoi(line.c_str()));
    rm::ReleaseTable(t);
    if (wrong < 0) return Fail("lookup");
    std::printf("SEEN %d\n", wrong);
    std::fflush(stdout);
  }
  rm::CloseTable(t);
  if (!rm::rmOk) return Fail("close");
  return 0;
}

int InsertOneKey(const std::string& name, int station, int keyNr, int32_t recNo,
                 const std::string& text) {
  if (!Start(rm::kPresetStation, station)) return Fail("start");
  rm::TableHandle t = nullptr;
  if (!Retried([&] { rm::OpenTable(t, name, false, false, false, true); })) return Fail("open");
  if (!Retried([&] { rm::WriteLockTable(t); })) return Fail("lock");
  rm::InsertKey(t, keyNr, recNo, text);
  if (!rm::rmOk) return Fail("insert key");
  rm::ReleaseTable(t);
  rm::CloseTable(t);
  if (!rm::rmOk) return Fail("close");
  std::printf("OK\n");
  return 0;
}

int FindKey(const std::string& name, int station, int keyNr, const std::string& text) {
  if (!Start(rm::kPresetStation, station)) return Fail("start");
  rm::TableHandle t = nullptr;
  if (!Retried([&] { rm::OpenTable(t, name, false, false, false, true); })) return Fail("open");
  if (!Retried([&] { rm::ReadLockTable(t); })) return Fail("read lock");
  int32_t r = 0;
  rm::LocateKey(t, keyNr, r, text);
  const bool found = rm::rmOk;
  if (!found && rm::rmError != rm::kKeyNotFound) return Fail("locate");
  const int32_t entries = rm::KeyEntryCount(t, keyNr);
  rm::ReleaseTable(t);
  rm::CloseTable(t);
  if (!rm::rmOk) return Fail("close");
  if (found)
    std::printf("FOUND %d %d\n", r, entries);
  else
    std::printf("MISSING %d\n", entries);
  return 0;
}

int Crash(const std::string& name, const std::string& mode, int start) {
  // A killed process loses nothing the system has accepted; committing to
  // the disk only slows the run.
  rm::UseDosCommit = false;
  const bool shared = mode == "shared";
  if (!Start(shared ? rm::kPresetStation : rm::kSingleUser, shared ? 3 : 0)) return Fail("start");
  rm::TableHandle t = nullptr;
  rm::OpenTable(t, name, false, false, mode == "journal", shared);
  if (!rm::rmOk) return Fail("open");
  uint8_t rec[kPlanRecordLength];
  for (int serial = start;; ++serial) {
    char key[16];
    std::snprintf(key, sizeof key, "K%08d", serial);
    if (shared && !Retried([&] { rm::WriteLockTable(t); })) return Fail("lock");
    if (const char* failed = InsertGroupRecord(t, rec, key)) return Fail(failed);
    if (shared) {
      rm::ReleaseTable(t);
      if (!rm::rmOk) return Fail("release");
    }
    std::printf("%d\n", serial);
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 5 && a[0] == "work")
    return Work(a[1], std::atoi(a[2].c_str()), std::atoi(a[3].c_str()), std::atoi(a[4].c_str()));
  if (a.size() == 6 && a[0] == "insertkey")
    return InsertOneKey(a[1], std::atoi(a[2].c_str()), std::atoi(a[3].c_str()),
                        std::atoi(a[4].c_str()), a[5]);
  if (a.size() == 5 && a[0] == "batches")
    return Batches(a[1], std::atoi(a[2].c_str()), std::atoi(a[3].c_str()), std::atoi(a[4].c_str()));
  if (a.size() == 5 && a[0] == "findkey")
    return FindKey(a[1], std::atoi(a[2].c_str()), std::atoi(a[3].c_str()), a[4]);
  if (a.size() == 4 && a[0] == "crash") return Crash(a[1], a[2], std::atoi(a[3].c_str()));
  std::fprintf(stderr, "usage: rmstation work|insertkey|batches|findkey|crash ...\n");
  return 2;
}
