// The undo data of an import over a real practice directory: a full disk
// while it is written ends the run before the table changes, and an undo
// after a run puts every record back.
#include "patientdb/undo.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "patientdb/database_endpoint.h"
#include "patientdb/keys.h"
#include "patientdb/practice.h"
#include "patientdb/test_support.h"
#include "platform/dos/dos.h"
#include "platform/dos/fault.h"
#include "recordmgr/recordmgr.h"

namespace patientdb {
namespace {

class ImportUndoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recordmgr::StopRecordManager();
    recordmgr::StartRecordManager(recordmgr::kSingleUser, recordmgr::FreeHeapBytes() - 50000, 0);
    ASSERT_TRUE(recordmgr::rmOk);
    PracticeSummary summary;
    std::string error;
    ASSERT_TRUE(CreatePracticeDirectory(dir_.Dir(), 3, summary, error)) << error;
    endpoint_ = std::make_unique<PatientDatabaseEndpoint>(dir_.Dir());
    fields_ = endpoint_->BuildFieldList();
    endpoint_->SetAccount(&account_);
  }
  void TearDown() override {
    fields_.reset();
    endpoint_.reset();
    recordmgr::StopRecordManager();
    platform::dos::RunExitProcedures();
  }
  uint16_t Id(std::string_view name) {
    for (int i = 0; i < fields_->Count(); ++i)
      if (fields_->At(i) == name) return static_cast<uint16_t>(i);
    ADD_FAILURE() << "no field " << name;
    return 0;
  }
  // Stores the lines (chart number, last name, visit date) as a run does.
  bool Import(const std::vector<std::vector<std::string>>& lines) {
    const std::vector<uint16_t> format = {Id("Chart Number"), Id("Last Name"), Id("Visit Date")};
    if (!endpoint_->Begin(false)) return false;
    bool goOn = true;
    int64_t n = 0;
    for (const auto& line : lines) {
      account_.BeginLine(++n);
      for (size_t i = 0; i < format.size(); ++i) endpoint_->SetField(format[i], line[i]);
      goOn = endpoint_->StoreRecord();
      account_.EndLine();
      if (!goOn) break;
    }
    endpoint_->Finish();
    return goOn;
  }
  int32_t Charts() { return OpenTables().chart->LiveRecordCount(); }

  testing::TempDir dir_;
  exchange::RunAccount account_;
  std::unique_ptr<PatientDatabaseEndpoint> endpoint_;
  std::unique_ptr<DataFieldList> fields_;
};

TEST_F(ImportUndoTest, AFullDiskForTheUndoDataEndsTheRunBeforeTheTableChanges) {
  const int32_t before = Charts();
  UndoRecorder undo(endpoint_->DataDir());
  {
    // With a test's routine in place every entry is a write of its own:
    // the first write of the run is the first line's entry, ahead of its
    // chart.
    platform::dos::FaultInjector faults;
    ASSERT_TRUE(undo.Open("IN.TXT"));
    endpoint_->SetObserver(&undo);
    faults.ShortenCall(platform::dos::kFnWrite, 1, 0);
    EXPECT_FALSE(Import({{"U-1", "Undone", "1/2/2003"}, {"U-2", "Never", "1/2/2003"}}));
  }
  endpoint_->SetObserver(nullptr);
  EXPECT_EQ(endpoint_->Failure().cause, "disk full");
  EXPECT_NE(endpoint_->Failure().fileName.find("QELU0001.UND"), std::string::npos)
      << endpoint_->Failure().fileName;
  EXPECT_EQ(account_.LinesNotStored(), 1);
  EXPECT_EQ(account_.PatientsAdded(), 0);
  EXPECT_EQ(Charts(), before);
  undo.Close(0, 0, true);
  // What reached the file is whole: nothing to take back, and readable.
  const UndoFile file = ReadUndoFile(undo.Path());
  EXPECT_EQ(file.problem, "");
  EXPECT_TRUE(file.entries.empty());
}

TEST_F(ImportUndoTest, AnUndoPutsBackWhatTheRunChangedAndRemovesWhatItAdded) {
  ASSERT_TRUE(Import({{"U-1", "First", "1/2/2003"}}));
  const int32_t before = Charts();
  UndoRecorder undo(endpoint_->DataDir());
  ASSERT_TRUE(undo.Open("IN.TXT"));
  endpoint_->SetObserver(&undo);
  // A changed name, a visit added to a patient who was there, a new patient
  // with two visits, the second line finding the patient the first added.
  ASSERT_TRUE(Import({{"U-1", "Changed", "3/4/2003"},
                      {"U-2", "Added", "1/2/2003"},
                      {"U-2", "Added", "5/6/2003"}}));
  endpoint_->SetObserver(nullptr);
  undo.Close(1, 1, false);
  EXPECT_EQ(Charts(), before + 1);

  const UndoOutcome checked = UndoLastImport(*endpoint_, false);
  ASSERT_EQ(checked.result, UndoOutcome::Result::kUndone) << checked.reasons.front();
  EXPECT_EQ(checked.recordsRestored, 1);  // the chart of U-1
  EXPECT_EQ(checked.recordsRemoved, 4);   // a visit of U-1, the chart and visits of U-2
  EXPECT_EQ(Charts(), before + 1) << "a check alone changed a table";
  const UndoOutcome undone = UndoLastImport(*endpoint_, true);
  ASSERT_EQ(undone.result, UndoOutcome::Result::kUndone);
  EXPECT_EQ(undone.AccountLine(), "1 patient restored, 1 added patient removed");
  EXPECT_EQ(Charts(), before);
  int32_t recNo = 0;
  EXPECT_TRUE(OpenTables().chart->LocateKey(3, recNo, FitText("U-2", 11)).NotFound());
  EXPECT_EQ(UndoLastImport(*endpoint_, true).result, UndoOutcome::Result::kNothingToUndo);
}

// A run killed while it copied an entry into the file leaves that last entry
// part zeros: its record never reached the table, so the file reads as
// ending before it. The same entry in a file its run closed is damage.
TEST_F(ImportUndoTest, ALastEntryAKilledRunLeftPartWrittenEndsTheFile) {
  std::string bytes, path;
  size_t entries = 0;
  {
    UndoRecorder undo(endpoint_->DataDir());
    ASSERT_TRUE(undo.Open("IN.TXT"));
    endpoint_->SetObserver(&undo);
    ASSERT_TRUE(Import({{"K-1", "Kept", "1/2/2003"}, {"K-2", "Torn", "1/2/2003"}}));
    endpoint_->SetObserver(nullptr);
    path = undo.Path();
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    entries = ReadUndoFile(path).entries.size();
    ASSERT_GT(entries, 1u);
    undo.Close(2, 0, false);
  }
  // The last written bytes are the end of the last entry: its checksum and
  // the end of its payload become the zeros of the room taken ahead.
  const size_t end = bytes.find_last_not_of('\0') + 1;
  bytes.replace(end - 8, 8, std::string(8, '\0'));
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  const UndoFile torn = ReadUndoFile(path);
  EXPECT_EQ(torn.problem, "");
  EXPECT_EQ(torn.entries.size(), entries - 1);
  EXPECT_FALSE(torn.closed);

  // Damage anywhere but in a torn last entry is still refused.
  bytes[end - 40] = static_cast<char>(bytes[end - 40] ^ 0x55);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  EXPECT_NE(ReadUndoFile(path).problem, "");
}

// Older undo data goes, oldest first, once all of it outgrows the tables;
// the last import's stays whatever its size.
TEST_F(ImportUndoTest, OlderUndoDataGoesOnceAllOfItOutgrowsTheTables) {
  const auto write = [&](const std::string& name, size_t size) {
    std::ofstream(dir_.Dir() + name, std::ios::binary) << std::string(size, 'x');
  };
  write("QELU0001.UND", 100);
  write("QELU0002.UND", 100);
  UndoRecorder undo(endpoint_->DataDir());
  ASSERT_TRUE(undo.Open("IN.TXT"));
  undo.Close(0, 0, false);
  std::vector<std::string> kept;
  for (const UndoFileName& f : ListUndoFiles(dir_.Dir())) kept.push_back(f.name);
  EXPECT_EQ(kept, (std::vector<std::string>{"QELU0003.UND", "QELU0002.UND", "QELU0001.UND"}));

  write("QELU0004.UND", 64 << 20);  // more than the tables hold
  UndoRecorder last(endpoint_->DataDir());
  ASSERT_TRUE(last.Open("IN.TXT"));
  last.Close(0, 0, false);
  kept.clear();
  for (const UndoFileName& f : ListUndoFiles(dir_.Dir())) kept.push_back(f.name);
  EXPECT_EQ(kept, std::vector<std::string>{"QELU0005.UND"});
}

}  // namespace
}  // namespace patientdb
