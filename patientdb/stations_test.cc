// File blocks of two stations on one data directory (network kind 2,
// stations 1 and 2, each in a process of its own): a change or a delete made
// by the other station is detected, and a lock the other station keeps is
// retried and then given up.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "patientdb/keys.h"
#include "patientdb/rmcalls.h"
#include "patientdb/tables.h"
#include "patientdb/test_support.h"
#include "platform/dos/dos.h"
#include "tests/support/console_capture.h"
#include "util/console.h"

namespace patientdb {
namespace {

using recordmgr::rmError;
using recordmgr::rmOk;
namespace fs = std::filesystem;

constexpr uint8_t kNetworkKind = recordmgr::kPresetStation;

bool StartStation(int32_t station) {
  rmcalls::SetStationNumber(station);
  recordmgr::StartRecordManager(kNetworkKind, recordmgr::FreeHeapBytes() - 50000, 0);
  return rmOk;
}

// Station 2: a child process that, when told to, opens the chart table,
// does its part and answers with the status code; it keeps the table (and
// whatever lock its part took) until told to finish.
class OtherStation {
 public:
  using Part = std::function<void(ChartBlock&)>;

  OtherStation(const std::string& tableName, Part part) {
    if (::pipe(go_) != 0 || ::pipe(answer_) != 0) return;
    child_ = ::fork();
    if (child_ != 0) return;
    util::SetConsoleHook([](std::string_view, bool) {});
    char byte = 0;
    int16_t code = -1;
    if (StartStation(2) && ::read(go_[0], &byte, 1) == 1) {
      ChartBlock chart;
      if (TryOpenOrCreate(chart, tableName, ChartLayout(), false) == OpenOutcome::kOpened) {
        part(chart);
        code = rmOk ? 0 : rmError;
      }
      (void)!::write(answer_[1], &code, sizeof code);
      (void)!::read(go_[0], &byte, 1);
      chart.Close();
    } else {
      (void)!::write(answer_[1], &code, sizeof code);
    }
    recordmgr::StopRecordManager();
    ::_exit(0);
  }
  ~OtherStation() { Finish(); }
  OtherStation(const OtherStation&) = delete;
  OtherStation& operator=(const OtherStation&) = delete;

  bool Started() const { return child_ > 0; }

  // Lets the station do its part; its status code.
  int16_t Run() {
    const char byte = 'g';
    int16_t code = -1;
    if (::write(go_[1], &byte, 1) != 1 || ::read(answer_[0], &code, sizeof code) != sizeof code)
      return -1;
    return code;
  }

  // Closes its table and ends it.
  void Finish() {
    if (child_ <= 0) return;
    const char byte = 'f';
    (void)!::write(go_[1], &byte, 1);
    for (int fd : {go_[0], go_[1], answer_[0], answer_[1]}) ::close(fd);
    ::waitpid(child_, nullptr, 0);
    child_ = -1;
  }

 private:
  int go_[2] = {-1, -1};
  int answer_[2] = {-1, -1};
  pid_t child_ = -1;
};

class StationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The other station is forked before this process starts its engine,
    // so that it inherits no open table.
    recordmgr::StopRecordManager();
    savedDelay_ = recordmgr::RetryDelayMs;
    recordmgr::RetryDelayMs = 0;
    for (const char* ext : {".DAT", ".IX", ".DIA"}) {
      const std::string to = dir_.Dir() + "CHART__2" + ext;
      fs::copy_file(testing::kFixtureDir + "CHART__2" + ext, to);
      fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write);
    }
  }
  void TearDown() override {
    chart_.Close();
    recordmgr::StopRecordManager();
    rmcalls::SetStationNumber(0);
    recordmgr::RetryDelayMs = savedDelay_;
    platform::dos::RunExitProcedures();
  }

  // Starts this station (1) and reads record recNo as the programs do
  // before they change it.
  void OpenAndRead(int32_t recNo) {
    ASSERT_TRUE(StartStation(1)) << rmError;
    ASSERT_EQ(TryOpenOrCreate(chart_, Name(), ChartLayout(), false), OpenOutcome::kOpened);
    image_.assign(static_cast<size_t>(chart_.TableRecordLength()), 0);
    chart_.ReadChecked(recNo, image_);
    ASSERT_TRUE(rmOk) << rmError;
  }

  RecordImage Stored(int32_t recNo) {
    RecordImage stored(image_.size(), 0);
    chart_.GetRecord(recNo, stored);
    return stored;
  }

  static RecordImage Renamed(Bytes image, std::string_view family) {
    ChartRecord record = ChartRecord::DecodeFrom(image);
    record.person.lastName.Set(family);
    return record.Encode();
  }

  std::string Name() const { return dir_.Dir() + "Chart__2"; }

  testing::TempDir dir_;
  ChartBlock chart_;
  RecordImage image_;
  testsupport::ConsoleCapture console_;

 private:
  int32_t savedDelay_ = 0;
};

TEST_F(StationTest, AChangeByTheOtherStationIsNotOverwritten) {
  OtherStation other(Name(), [](ChartBlock& chart) {
    RecordImage image(static_cast<size_t>(chart.TableRecordLength()), 0);
    chart.ReadChecked(1, image);
    if (!rmOk) return;
    RecordImage changed = Renamed(image, "Elsewhere");
    chart.ChangeEntry(1, image, changed);
  });
  ASSERT_TRUE(other.Started());
  OpenAndRead(1);
  ASSERT_EQ(other.Run(), 0);
  other.Finish();

  const RecordImage theirs = Stored(1);
  ASSERT_NE(theirs, image_);
  EXPECT_EQ(ChartRecord::DecodeFrom(theirs).person.lastName.Text().substr(0, 9), "Elsewhere");
  RecordImage mine = Renamed(image_, "Mine");
  chart_.ChangeEntry(1, image_, mine);
  EXPECT_FALSE(rmOk);
  EXPECT_EQ(rmError, kModifiedElsewhere);
  EXPECT_NE(console_.Text().find("Another station modified record\nError Number : 8101\n"),
            std::string::npos)
      << console_.Text();
  EXPECT_EQ(Stored(1), theirs);
  EXPECT_EQ(chart_.LockLevel(), 0);
  // The same delete meets the same refusal.
  chart_.DeleteEntry(1, image_);
  EXPECT_EQ(rmError, kModifiedElsewhere);
  EXPECT_EQ(chart_.LiveRecordCount(), 20);
}

TEST_F(StationTest, ADeleteByTheOtherStationIsReportedOnChangeAndIgnoredOnDelete) {
  OtherStation other(Name(), [](ChartBlock& chart) {
    RecordImage image(static_cast<size_t>(chart.TableRecordLength()), 0);
    chart.ReadChecked(3, image);
    if (rmOk) chart.DeleteEntry(3, image);
  });
  ASSERT_TRUE(other.Started());
  OpenAndRead(3);
  ASSERT_EQ(other.Run(), 0);
  other.Finish();
  EXPECT_EQ(chart_.LiveRecordCount(), 19);

  RecordImage mine = Renamed(image_, "Mine");
  chart_.ChangeEntry(3, image_, mine);
  EXPECT_EQ(rmError, kDeletedElsewhere);
  EXPECT_NE(console_.Text().find("Another station deleted record\nError Number : 8102\n"),
            std::string::npos)
      << console_.Text();
  console_.Clear();
  chart_.DeleteEntry(3, image_);
  EXPECT_TRUE(rmOk) << rmError;
  EXPECT_EQ(console_.Text(), "");
  EXPECT_EQ(chart_.LockLevel(), 0);
  EXPECT_EQ(chart_.LiveRecordCount(), 19);
}

TEST_F(StationTest, ALockKeptByTheOtherStationIsRetriedThenGivenUp) {
  OtherStation other(Name(), [](ChartBlock& chart) { chart.Lock(); });
  ASSERT_TRUE(other.Started());
  OpenAndRead(1);
  ASSERT_EQ(other.Run(), 0);

  // The engine's own lock calls, counted.
  int writeLocks = 0;
  rmcalls::LockCalls calls = rmcalls::RecordManagerLockCalls();
  const auto engineWriteLock = calls.writeLock;
  calls.writeLock = [&](recordmgr::TableHandle t) {
    ++writeLocks;
    engineWriteLock(t);
  };
  rmcalls::ScopedLockCalls counted(calls);

  RecordImage mine = Renamed(image_, "Mine");
  chart_.ChangeEntry(1, image_, mine);
  EXPECT_EQ(rmError, kTooManyRetries);
  EXPECT_EQ(writeLocks, recordmgr::RetryCount + 1);
  EXPECT_NE(console_.Text().find("too many retries\nError Number : 8100\n"), std::string::npos)
      << console_.Text();
  EXPECT_EQ(chart_.LockLevel(), 0);

  // Once the other station lets go, the same change goes through.
  other.Finish();
  chart_.ChangeEntry(1, image_, mine);
  EXPECT_TRUE(rmOk) << rmError;
  EXPECT_EQ(Stored(1), mine);
}

}  // namespace
}  // namespace patientdb
