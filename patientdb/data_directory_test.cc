// The data directory check and the words for a table that would not open.
#include "patientdb/data_directory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos/dos.h"
#include "recordmgr/recordmgr.h"
#include "tests/support/temp_dir.h"

namespace patientdb {
namespace {

namespace fs = std::filesystem;

class DataDirectoryTest : public ::testing::Test {
 protected:
  testsupport::TempDir tmp_;
  std::string dir_ = tmp_.Path();
};

TEST_F(DataDirectoryTest, KindsOfDirectory) {
  EXPECT_EQ(InspectDataDirectory(dir_ + "/"), DataDirectoryKind::kNoTables);
  std::ofstream(dir_ + "/README") << "not a table";
  std::ofstream(dir_ + "/Chart__2.IX") << "an index alone is no table";
  EXPECT_EQ(InspectDataDirectory(dir_ + "/"), DataDirectoryKind::kNoTables);
  EXPECT_EQ(InspectDataDirectory(dir_ + "/missing/"), DataDirectoryKind::kMissing);
  // Tables copied from a DOS disk carry upper-case names.
  std::ofstream(dir_ + "/LABVALU2.DAT") << "";
  EXPECT_EQ(InspectDataDirectory(dir_ + "/"), DataDirectoryKind::kData);

  EXPECT_EQ(DataDirectoryProblem(dir_ + "/", DataDirectoryKind::kNoTables)[0],
            dir_ + " holds no patient tables.");
  EXPECT_EQ(DataDirectoryProblem(dir_ + "/README/", DataDirectoryKind::kMissing)[0],
            dir_ + "/README is a file, not a directory.");
  EXPECT_EQ(DataDirectoryProblem(dir_ + "/x", DataDirectoryKind::kMissing)[1],
            "To make a data directory there, run: newpractice " + dir_ + "/x");
  EXPECT_TRUE(DataDirectoryProblem(dir_ + "/", DataDirectoryKind::kData).empty());
  EXPECT_EQ(ShownDirectory("C:\\DATA\\"), "C:\\DATA");
  EXPECT_EQ(ShownDirectory("A:"), "A:");
}

TEST(OpenFailureAdviceTest, TheCauseDecidesTheAdvice) {
  namespace dos = platform::dos;
  struct Case {
    OpenOutcome outcome;
    int16_t code;
    int16_t dosError;
    std::string advice;
  } cases[] = {
      {OpenOutcome::kOpenFailed, recordmgr::kTableDamaged, 0,
       "To repair it, run: rmtool rebuild /d/ Visits_2"},
      {OpenOutcome::kOpenFailed, kTooManyRetries, 0,
       "Visits_2 is in use at another station: wait until it is done, then try again"},
      {OpenOutcome::kOpenFailed, recordmgr::kDosFailure, dos::kErrSharingViolation,
       "Visits_2 is in use at another station: wait until it is done, then try again"},
      {OpenOutcome::kOpenFailed, recordmgr::kDosFailure, dos::kErrAccessDenied,
       "The files of Visits_2 cannot be written (check their permissions)"},
      // Tried again and again, a file the user may not open is still no lock.
      {OpenOutcome::kOpenFailed, kTooManyRetries, dos::kErrAccessDenied,
       "The files of Visits_2 cannot be written (check their permissions)"},
      {OpenOutcome::kOpenFailed, recordmgr::kRebuildUnfinished, 0,
       "a rebuild of this table did not finish: run rmtool rebuild /d/ Visits_2"},
      {OpenOutcome::kOpenFailed, recordmgr::kDosFailure, dos::kErrDriveNotReady,
       "DOS error 21: drive not ready"},
      {OpenOutcome::kCreateFailed, recordmgr::kDosFailure, dos::kErrAccessDenied,
       "Visits_2 is missing and cannot be created: /d cannot be written (check its permissions)"},
      {OpenOutcome::kCreateFailed, recordmgr::kDosPathNotFound, dos::kErrPathNotFound,
       "/d does not exist"},
      {OpenOutcome::kRestructureFailed, recordmgr::kTableDamaged, 0,
       "To repair it, run: rmtool rebuild /d/ Visits_2"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OpenFailureAdvice("/d/Visits_2", c.outcome, c.code, c.dosError), c.advice)
        << c.code << " " << c.dosError;
}

}  // namespace
}  // namespace patientdb
